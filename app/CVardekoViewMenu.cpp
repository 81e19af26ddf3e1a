// The context menu of the workbench grid: a terminal group copied or handed over to another online
// terminal, a measuring point copied or renumbered, a normal task's group turned into another task's.

#include <QAction>
#include <QLineEdit>
#include <QMenu>

#include "app/AppUtil.h"
#include "app/CTerminalView.h"
#include "app/CVardekoView.h"
#include "app/WorkbenchGrid.h"
#include "app/widgets/CSAPropertyGridCtrl.h"
#include "catalog/CDataSetManager.h"
#include "link/CClientContext.h"
#include "rule/TaskParamLayout.h"

namespace {

// The highest normal task number: task n has the DI kDiTaskBase + n, and both the menu and
// OnMoveToTask keep n within 1 to kLastTask.
constexpr std::uint32_t kLastTask = TaskParamLayout::kDiLastTask - TaskParamLayout::kDiTaskBase;

// A deep copy of a row with everything the workbench keeps on it (file groups stay where they are).
CDIPropertyGridProperty* CloneRow(const CDIPropertyGridProperty& src) {
    // Groups are rebuilt with the group constructor (name, key data, value-list flag) and plain
    // rows with the row constructor (name, value, description, data); the remaining attributes are
    // set afterwards, so both kinds carry the same ones.
    CDIPropertyGridProperty* copy =
        src.IsGroup() ? new CDIPropertyGridProperty(src.GetName(), src.GetData(), src.IsValueList())
                      : new CDIPropertyGridProperty(src.GetName(), src.GetValue(), src.GetDescription(), src.GetData());
    // Only a group that is not a value list gets its own value copied; a value-list group keeps
    // what its constructor gives it.
    if (src.IsGroup() && !src.IsValueList()) copy->SetValue(src.GetValue());
    copy->SetDescription(src.GetDescription());
    copy->SetKey(src.GetKey());
    for (const QString& option : src.GetOptions()) copy->AddOption(option);
    copy->AllowEdit(src.IsAllowEdit());
    copy->Enable(src.IsEnabled());
    copy->Expand(src.IsExpanded());
    copy->SetDataSetItem(src.GetDataSetItem());
    copy->SetDataSet(src.GetDataSet());
    copy->SetHasValue(src.HasValue());
    copy->SetReadAfn(src.GetReadAfn());
    copy->SetWriteAfn(src.GetWriteAfn());
    // The original value is copied for rows only, never for groups.
    if (!src.IsGroup()) copy->SetOriginalValue(src.GetOriginalValue());
    std::vector<CPropertyGridProperty*> children;
    // Children are cloned recursively in source order. File rows and children that are not
    // data-item rows are skipped, so a copy can have fewer children than its source.
    for (int i = 0; i < src.GetSubItemsCount(); ++i) {
        const CDIPropertyGridProperty* child = src.GetDISubItem(i);
        if (child != nullptr && !child->IsFile()) children.push_back(CloneRow(*child));
    }
    copy->AddSubItems(std::move(children));
    return copy;
}

// Depth-first search through every descendant of parent, comparing pointers only; a parent without
// children gives false.
bool Contains(const CPropertyGridProperty* parent, const CPropertyGridProperty* prop) {
    for (int i = 0; i < parent->GetSubItemsCount(); ++i) {
        const CPropertyGridProperty* child = parent->GetSubItem(i);
        if (child == prop || Contains(child, prop)) return true;
    }
    return false;
}

QString PointLabel(int point) {
    return QStringLiteral("测量点：%1").arg(point);
}

// The command number rides on the action's data, so OnPropertyRightClicked can read it back from
// the chosen action.
void AddCommand(QMenu* menu, const QString& text, int command) {
    menu->addAction(text)->setData(command);
}

}  // namespace

void CVardekoView::OnPropertyRightClicked(CPropertyGridProperty* prop, const QPoint& globalPos) {
    // Going through RunCommand keeps the menu, whose exec spins the event loop, from opening in
    // the middle of an answer walk. The menu is built only when the command actually runs.
    RunCommand([this, prop, globalPos] {
        const std::unique_ptr<QMenu> menu = CreateContextMenu(prop);
        if (menu == nullptr) return;
        // exec returns null when the menu is dismissed, and then no command runs.
        const QAction* chosen = menu->exec(globalPos);
        if (chosen != nullptr) OnContextCommand(chosen->data().toInt());
    });
}

std::unique_ptr<QMenu> CVardekoView::CreateContextMenu(CPropertyGridProperty* prop) {
    // Both are cleared first, so a row that offers no menu leaves nothing behind for a later
    // OnContextCommand; IsInGrid of a null row is false.
    m_pMenuRow = nullptr;
    m_vecMenuTerminals.clear();
    auto* row = dynamic_cast<CDIPropertyGridProperty*>(prop);
    if (row == nullptr || !IsInGrid(row)) return nullptr;
    CDIPropertyGridProperty* parent = row->GetDIParent();
    CDIPropertyGridProperty* grandParent = parent != nullptr ? parent->GetDIParent() : nullptr;
    auto menu = std::make_unique<QMenu>(this);

    // The row's depth picks the menu: a top-level group is a terminal group; a point node three
    // levels down (terminal, data-item group, point) is a measuring point; a non-file group
    // directly under a terminal is a data-item group, offered only for a task.
    if (parent == nullptr && row->IsGroup()) {
        // A terminal group: the other online terminals, by their position among all online ones.
        m_vecMenuTerminals = TargetKeys(2);
        // With fewer than two online terminals there is no other terminal to offer.
        if (m_vecMenuTerminals.size() < 2) return nullptr;
        QMenu* copy = menu->addMenu(QStringLiteral("复制到"));
        QMenu* move = menu->addMenu(QStringLiteral("转换到"));
        for (std::size_t n = 0; n < m_vecMenuTerminals.size(); ++n) {
            const tstring& key = m_vecMenuTerminals[n];
            // Commands carry the position n in the whole online list, skipped entries included, so
            // MenuTarget can index m_vecMenuTerminals directly. With A, B and C online and the row
            // being B, A gets 10000 and C gets 10002.
            if (App::FromTString(key) == row->GetKey()) continue;
            QString label;
            // The label is read under the server lock; a terminal whose link has gone since
            // TargetKeys was read is left out.
            if (!WithLink(key, [&](CClientContext* ctx) { label = App::FromTString(ctx->GetClientIDIP()); })) continue;
            AddCommand(copy, label, CmdCopyToTerminal + static_cast<int>(n));
            AddCommand(move, label, CmdMoveToTerminal + static_cast<int>(n));
        }
    } else if (parent != nullptr && grandParent != nullptr && grandParent->GetDIParent() == nullptr &&
               IsPointNode(row)) {
        // A measuring point of a data-item group.
        const int current = static_cast<int>(row->GetData() - WorkbenchGrid::PointKey(0));
        QMenu* copy = menu->addMenu(QStringLiteral("复制到"));
        QMenu* move = menu->addMenu(QStringLiteral("转换到"));
        for (int n = 0; n < kMenuPoints; ++n) {
            if (n == current) continue;
            AddCommand(copy, PointLabel(n), CmdCopyToPoint + n);
            AddCommand(move, PointLabel(n), CmdMoveToPoint + n);
        }
    } else if (parent != nullptr && grandParent == nullptr && row->IsGroup() && !row->IsFile() &&
               TaskParamLayout::TaskNumber(static_cast<std::uint32_t>(row->GetData())) != 0) {
        // A normal task's group: every other normal task.
        const std::uint32_t current = TaskParamLayout::TaskNumber(static_cast<std::uint32_t>(row->GetData()));
        QMenu* move = menu->addMenu(QStringLiteral("转换到"));
        // Task n is offered as command 50000 + n − 1, so task 1 is 50000. The label shows the
        // number and the task's DI as eight uppercase hex digits.
        for (std::uint32_t task = 1; task <= kLastTask; ++task) {
            if (task == current) continue;
            const std::uint32_t di = TaskParamLayout::kDiTaskBase + task;
            AddCommand(move, QStringLiteral("普通任务%1(%2)").arg(task).arg(di, 8, 16, QLatin1Char('0')).toUpper(),
                       CmdMoveToTask + static_cast<int>(task) - 1);
        }
    } else {
        return nullptr;
    }
    // Remembered only when a menu is returned, for the command chosen from it.
    m_pMenuRow = row;
    return menu;
}

// The row is looked up by pointer among every top-level property and everything under it, so a row
// deleted since it was remembered is not found.
bool CVardekoView::IsInGrid(const CPropertyGridProperty* prop) const {
    if (prop == nullptr) return false;
    for (int i = 0; i < m_pGrid->GetPropertyCount(); ++i) {
        const CPropertyGridProperty* top = m_pGrid->GetProperty(i);
        if (top == prop || Contains(top, prop)) return true;
    }
    return false;
}

void CVardekoView::OnContextCommand(int command) {
    // The row may have gone since the menu was made (an answer, a clear): then nothing happens.
    if (!IsInGrid(m_pMenuRow)) {
        TraceAt(__func__, __LINE__, QStringLiteral("没找到DA %1").arg(command));
        m_pMenuRow = nullptr;
        return;
    }
    // Each command kind owns a block of 10000 numbers starting at its base; a number outside 10000
    // to 59999 does nothing.
    if (command >= CmdCopyToTerminal && command < CmdMoveToTerminal) {
        OnCopyToTerminal(command);
    } else if (command >= CmdMoveToTerminal && command < CmdCopyToPoint) {
        OnMoveToTerminal(command);
    } else if (command >= CmdCopyToPoint && command < CmdMoveToPoint) {
        OnCopyToPoint(command - CmdCopyToPoint);
    } else if (command >= CmdMoveToPoint && command < CmdMoveToTask) {
        OnMoveToPoint(command - CmdMoveToPoint);
    } else if (command >= CmdMoveToTask && command < CmdMoveToTask + 10000) {
        // Adding one undoes the minus one of the menu: 50000 becomes task 1.
        OnMoveToTask(static_cast<std::uint32_t>(command - CmdMoveToTask + 1));
    }
}

bool CVardekoView::MenuTarget(int position, STarget& target) {
    // The position indexes the list saved when the menu was made, not the current online list. A
    // position past its end, or a link gone since then, ends in a message box and false.
    if (position < 0 || static_cast<std::size_t>(position) >= m_vecMenuTerminals.size()) {
        App::MessageBox(this, QStringLiteral("终端列表错误"));
        return false;
    }
    if (!FindTarget(m_vecMenuTerminals[static_cast<std::size_t>(position)], target)) {
        App::MessageBox(this, QStringLiteral("未找到终端"));
        return false;
    }
    return true;
}

// Each non-file data-item group of from replaces the group of to with the same DI and AFNs. The
// copies are appended together at the end in from's order, so a replaced group moves to the end,
// and groups of to that from lacks stay as they are.
void CVardekoView::CopyDIGroups(const CDIPropertyGridProperty* from, CDIPropertyGridProperty* to) {
    std::vector<CPropertyGridProperty*> copies;
    for (int i = 0; i < from->GetSubItemsCount(); ++i) {
        const CDIPropertyGridProperty* group = from->GetDISubItem(i);
        if (group == nullptr || !group->IsGroup() || group->IsFile()) continue;
        const auto di = static_cast<std::uint32_t>(group->GetData());
        if (CPropertyGridProperty* old =
                WorkbenchGrid::FindItemGroup(to, di, group->GetReadAfn(), group->GetWriteAfn()))
            to->RemoveSubItem(old);
        copies.push_back(CloneRow(*group));
    }
    to->AddSubItems(std::move(copies));
}

void CVardekoView::OnCopyToTerminal(int command) {
    STarget target;
    auto* source = static_cast<CDIPropertyGridProperty*>(m_pMenuRow);
    if (!MenuTarget(command - CmdCopyToTerminal, target)) return;
    // The target's group is found or made, so copying to a terminal without a group creates one.
    CDIPropertyGridProperty* dest = AddTerminalPropGroup(target.key, target.name, target.ip);
    // When the chosen terminal's group is the source itself, there is nothing to copy.
    if (dest == source) return;
    CopyDIGroups(source, dest);
    m_pTerminals->SetCheckClient(target.key);
}

void CVardekoView::OnMoveToTerminal(int command) {
    STarget target;
    CPropertyGridProperty* source = m_pMenuRow;
    if (!MenuTarget(command - CmdMoveToTerminal, target)) return;
    auto* group = static_cast<CDIPropertyGridProperty*>(source);
    CDIPropertyGridProperty* existing = WorkbenchGrid::FindTerminalGroup(m_pGrid, App::FromTString(target.key));
    // A target that already has a group takes the items and the source group is deleted, so the
    // remembered row is cleared. Otherwise the group itself is rekeyed and renamed, keeping its
    // items and its place.
    if (existing != nullptr && existing != group) {
        // The terminal has a group already: it takes the items, and the moved group goes.
        CopyDIGroups(group, existing);
        m_pGrid->DeleteProperty(source);
        m_pMenuRow = nullptr;
    } else {
        group->SetKey(App::FromTString(target.key));
        group->SetName(WorkbenchGrid::TerminalGroupName(target.name, target.ip));
    }
    m_pTerminals->SetCheckClient(target.key);
}

void CVardekoView::OnCopyToPoint(int point) {
    auto* node = static_cast<CDIPropertyGridProperty*>(m_pMenuRow);
    CDIPropertyGridProperty* diGroup = node->GetDIParent();
    // A point node with the chosen number in the same data-item group is replaced; when that node
    // is the source itself, nothing changes. The copy gets the new key and label and is appended
    // at the end.
    if (CPropertyGridProperty* old = diGroup->FindChild(WorkbenchGrid::PointKey(point))) {
        if (old == node) return;
        diGroup->RemoveSubItem(old);
    }
    CDIPropertyGridProperty* copy = CloneRow(*node);
    copy->SetData(WorkbenchGrid::PointKey(point));
    copy->SetName(PointLabel(point));
    diGroup->AddSubItem(copy);
}

void CVardekoView::OnMoveToPoint(int point) {
    auto* node = static_cast<CDIPropertyGridProperty*>(m_pMenuRow);
    CDIPropertyGridProperty* diGroup = node->GetDIParent();
    // A point can be there once: one that had the number already gives way.
    if (CPropertyGridProperty* old = diGroup->FindChild(WorkbenchGrid::PointKey(point)); old != nullptr && old != node)
        diGroup->RemoveSubItem(old);
    // The node is renumbered in place and keeps its rows.
    node->SetName(PointLabel(point));
    node->SetData(WorkbenchGrid::PointKey(point));
    // The point edit then holds only the new number, replacing any list typed there.
    m_pPointEdit->setText(QString::number(point));
}

void CVardekoView::OnMoveToTask(std::uint32_t task) {
    auto* group = static_cast<CDIPropertyGridProperty*>(m_pMenuRow);
    CDataSetManager* manager = DataSetManager();
    const std::uint32_t di = TaskParamLayout::kDiTaskBase + task;
    // The catalogue is looked up only for a task within 1 to kLastTask. With no data-set manager,
    // a task out of range or no catalogue entry for the DI, a message is shown and the group is
    // left as it was.
    const CDataSetItemVector* set = manager != nullptr && task >= 1 && task <= kLastTask
                                        ? manager->m_mapDataSet.FindDataSetData(static_cast<int>(di))
                                        : nullptr;
    if (set == nullptr) {
        App::MessageBox(this, QStringLiteral("未找到任务配置"));
        return;
    }
    // Only the group's DI, name and data set change; its point rows stay as they are.
    group->SetData(di);
    group->SetName(WorkbenchGrid::DIGroupName(set, di));
    group->SetDataSet(set);
}
