/*
 * Builds the shared report pane: the constructor lays three icon-only commands over a property
 * grid, and the message target hands each batch of link events to HandleMessages. Each batch is
 * drawn inside one BeginUpdate/EndUpdate pair and then flushed to the log. ShowFrame keeps only
 * received frames of the pane's AFN, finds or makes the terminal group, then calls the subclass's
 * AddRecords with a fresh CRecordWalk and CUnitReader, and only then its WriteLogRecord.
 * Subclasses build record groups detached with NewRecordGroup and insert them with
 * AttachRecordGroup.
 */
#include "app/CReportDataView.h"

#include <QAction>
#include <QFileInfo>
#include <QIcon>
#include <QToolBar>
#include <QVBoxLayout>

#include <cstdint>

#include "app/AppDesktop.h"
#include "app/AppUtil.h"
#include "app/CRecordWalk.h"
#include "app/WorkbenchGrid.h"
#include "app/widgets/CSAPropertyGridCtrl.h"
#include "catalog/CDataSetManager.h"
#include "rule/CFrameParser.h"

namespace {

// Every role other than Alarm gets the task caption; the caption also prefixes the toolbar's and
// grid's accessible names.
QString RoleCaption(EWindowRole role) {
    return role == EWindowRole::Alarm ? QStringLiteral("告警上报") : QStringLiteral("任务上报");
}

// The context pointer's value becomes the group's item data; it is compared, never dereferenced.
CPropertyGridProperty::ItemData LinkIdentity(const void* link) {
    return static_cast<CPropertyGridProperty::ItemData>(reinterpret_cast<std::uintptr_t>(link));
}

}  // namespace

CReportDataView::CReportDataView(EWindowRole role, std::uint8_t afn, CTrafficLog::Kind logKind, QWidget* parent)
    : QWidget(parent),
      m_target(this, role, [this](std::vector<SLinkEvent>& batch) { HandleMessages(batch); }),
      m_host(this),
      m_uAfn(afn),
      m_eLogKind(logKind) {
    const QString caption = RoleCaption(role);
    m_pToolBar = new QToolBar(this);
    m_pToolBar->setObjectName(QStringLiteral("ReportToolBar"));
    m_pToolBar->setAccessibleName(caption + QStringLiteral("工具栏"));
    m_pToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_pToolBar->setIconSize(QSize(20, 20));
    // Each command's id becomes the action's data and its object name, e.g. 5001 gives "cmd5001".
    const struct {
        int id;
        const char16_t* tip;
        const char* icon;
    } commands[] = {{IdViewLog, u"日志查看", ":/icons/viewlog.svg"},
                    {IdClearRecords, u"清空记录", ":/icons/clear.svg"},
                    {IdExpandCollapse, u"展开收缩", ":/icons/expand.svg"}};
    for (const auto& command : commands) {
        const QString tip = QString::fromUtf16(command.tip);
        QAction* action = m_pToolBar->addAction(QIcon(QString::fromLatin1(command.icon)), tip);
        action->setToolTip(tip);
        action->setData(command.id);
        action->setObjectName(QStringLiteral("cmd%1").arg(command.id));
        const int id = command.id;
        // The id is captured by value, so each action calls OnCommand with its own command.
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }

    m_pGrid = new CSAPropertyGridCtrl(this);
    m_pGrid->setObjectName(QStringLiteral("ReportGrid"));
    m_pGrid->EnableHeaderCtrl(false);
    m_pGrid->EnableDescriptionArea(true);
    m_pGrid->MarkModifiedProperties(true);
    m_pGrid->SetAccessibleNames(caption);
    m_pGrid->SetLeftColumnWidth(170);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_pToolBar);
    layout->addWidget(m_pGrid);
}

CReportDataView::~CReportDataView() = default;

void CReportDataView::OnCommand(int id) {
    switch (id) {
        case IdViewLog:
            OnViewLog();
            break;
        case IdClearRecords:
            m_pGrid->RemoveAll();
            break;
        case IdExpandCollapse:
            // The flag is used and then flipped: the first press expands all (true), the second
            // collapses, and so on.
            m_pGrid->ExpandAll(m_bExpandNext);
            m_bExpandNext = !m_bExpandNext;
            break;
        default:
            break;
    }
}

// The file name comes from CTrafficLog for this pane's log kind and the current time, under the
// application directory's "Logs/" folder.
QString CReportDataView::TodaysLog() const {
    return App::GetAppDirectory() + QStringLiteral("Logs/") +
           App::FromTString(CTrafficLog::FileName(m_eLogKind, CDateTime::Now()));
}

void CReportDataView::OnViewLog() {
    QString path = TodaysLog();
    // When today's file does not exist, a dialog starting at that path lets the user pick one;
    // cancelling gives an empty path and nothing is opened.
    if (!QFileInfo::exists(path)) {
        // Both panes offer their logs under the same filter.
        path = App::GetOpenFileName(this, QStringLiteral("打开"), path, QStringLiteral("任务数据(*.txt)"));
        if (path.isEmpty()) return;
    }
    App::OpenWithDefaultProgram(path);
}

void CReportDataView::HandleMessages(std::vector<SLinkEvent>& batch) {
    const CDateTime now = CDateTime::Now();
    m_pGrid->BeginUpdate();
    for (const SLinkEvent& e : batch) ShowFrame(e, now);
    m_pGrid->EndUpdate();
    // Each batch reaches the file at once.
    m_log.Flush();
}

void CReportDataView::ShowFrame(const SLinkEvent& e, const CDateTime& now) {
    // Sent frames, events without a link and events without frame bytes are ignored.
    if (e.message != WM_CLIENT_RECV || !e.bHaveLink || !e.bHaveFrame) return;
    const CFrameParser frame(e.frame, nullptr);  // the fields only: no description is needed
    // Only an IsValid() result of exactly 1 is shown; frames of other AFNs are neither shown nor
    // logged.
    if (frame.IsValid() != 1 || frame.m_afn != m_uAfn) return;
    // A link without an identity yet is named by the terminal address the frame carries.
    const tstring terminalText = TrafficText::ReceivedTerminalText(e.strName, e.strKey, frame);
    CDIPropertyGridProperty* terminal =
        TerminalGroupOf(e, WorkbenchGrid::TerminalGroupName(App::FromTString(terminalText), App::FromTString(e.strIp)));
    // The check uses ">": a group holding 150 record groups keeps them, one holding 151 is emptied
    // before this frame's records.
    if (terminal->GetSubItemsCount() > kMaxRecordGroups) terminal->RemoveAllSubItems();
    // lParam carries the rule engine's catalogue, which lives as long as the main frame.
    CRecordWalk walk(reinterpret_cast<CDataSetManager*>(e.lParam), &m_host);
    walk.SetMissingDefinitionText(MissingDefinitionText());
    CUnitReader units(frame);
    AddRecords(terminal, walk, units);
    // Logging follows the records, so only frames that passed both filters above reach the log.
    WriteLogRecord(m_log, now, terminalText, frame, e.frame);
}

CDIPropertyGridProperty* CReportDataView::TerminalGroupOf(const SLinkEvent& e, const QString& name) {
    const CPropertyGridProperty::ItemData link = LinkIdentity(e.pLink);
    const QString key = App::FromTString(e.strKey);
    CDIPropertyGridProperty* byName = nullptr;
    for (int i = 0; i < m_pGrid->GetPropertyCount(); ++i) {
        auto* group = dynamic_cast<CDIPropertyGridProperty*>(m_pGrid->GetProperty(i));
        if (group == nullptr) continue;
        // Both the identity and the key must match; a reused context carrying a new key falls
        // through to the name match.
        if (group->GetData() == link && group->GetKey() == key) return group;
        // Only the first group with that name is remembered.
        if (byName == nullptr && group->GetName() == name) byName = group;
    }
    if (byName != nullptr) {
        // The group of a dropped link (or of another link of the same terminal) serves this link now.
        byName->SetData(link);
        byName->SetKey(key);
        return byName;
    }
    // The new group is collapsed and keyed before it joins the grid.
    auto* group = new CDIPropertyGridProperty(name, link);
    group->SetKey(key);
    group->Expand(false);
    m_pGrid->AddProperty(group);
    return group;
}

CDIPropertyGridProperty* CReportDataView::NewRecordGroup(const CDIPropertyGridProperty* terminal, const QString& name,
                                                         const CDataSetItemVector* dataSet) {
    // The key is the terminal's child count plus one: with 3 record groups the new one gets 4;
    // with no terminal it gets 1.
    const int ordinal = terminal != nullptr ? terminal->GetSubItemsCount() + 1 : 1;
    auto* record = new CDIPropertyGridProperty(name, static_cast<CPropertyGridProperty::ItemData>(ordinal));
    record->SetDataSet(dataSet);
    record->Expand(false);
    return record;
}

void CReportDataView::AttachRecordGroup(CDIPropertyGridProperty* terminal, CDIPropertyGridProperty* record) {
    // The record walk's attach is reused, so panes and the workbench place records the same way.
    CRecordWalk::AttachRecord(terminal, record);
}
