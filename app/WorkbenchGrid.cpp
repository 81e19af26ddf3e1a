/*
 * Builds, finds and names the groups of a workbench grid. Terminal groups sit at the grid's top
 * level and are found by link key. Data-item groups are sub-items of a terminal group and are
 * found by DI together with an AFN. Measuring-point names and numbers come from a DA through the
 * CDA codec. The finders scan in order and return the first match. Every function given a null
 * grid or terminal returns null.
 */
#include "app/WorkbenchGrid.h"

#include "app/AppUtil.h"
#include "app/widgets/CSAPropertyGridCtrl.h"
#include "catalog/CDataSetManager.h"
#include "codec/CBaseDataType.h"

namespace WorkbenchGrid {

QString TerminalGroupName(const QString& name, const QString& ip) {
    return QStringLiteral("%1(%2)").arg(name, ip);
}

// Only top-level properties that are CDIPropertyGridProperty are compared; others are skipped.
CDIPropertyGridProperty* FindTerminalGroup(CSAPropertyGridCtrl* grid, const QString& linkKey) {
    if (grid == nullptr) return nullptr;
    for (int i = 0; i < grid->GetPropertyCount(); ++i) {
        auto* group = dynamic_cast<CDIPropertyGridProperty*>(grid->GetProperty(i));
        if (group != nullptr && group->GetKey() == linkKey) return group;
    }
    return nullptr;
}

CDIPropertyGridProperty* AddTerminalGroup(CSAPropertyGridCtrl* grid, const QString& linkKey, const QString& name) {
    if (grid == nullptr) return nullptr;
    // An existing group is returned as is, so feeding answers of one link again never adds a
    // second terminal group.
    if (CDIPropertyGridProperty* group = FindTerminalGroup(grid, linkKey)) return group;
    auto* group = new CDIPropertyGridProperty(name);
    group->SetKey(linkKey);
    grid->AddProperty(group);
    return group;
}

QString DIGroupName(const CDataSetItemVector* set, std::uint32_t di) {
    // Eight upper-case hex digits, zero-padded: 0xE0000104 gives "E0000104".
    const QString hex = QStringLiteral("%1").arg(di, 8, 16, QLatin1Char('0')).toUpper();
    if (set == nullptr) return QStringLiteral("未配置数据项(%1)").arg(hex);
    return QStringLiteral("%1(%2)").arg(App::FromTString(set->m_strName), hex);
}

CDIPropertyGridProperty* FindDIGroup(const CDIPropertyGridProperty* terminal, std::uint32_t di, int afn) {
    if (terminal == nullptr) return nullptr;
    for (int i = 0; i < terminal->GetSubItemsCount(); ++i) {
        CDIPropertyGridProperty* group = terminal->GetDISubItem(i);
        // Either AFN may match, so afn 4 finds a group with read 10 and write 4.
        if (group != nullptr && group->GetData() == di && (group->GetReadAfn() == afn || group->GetWriteAfn() == afn))
            return group;
    }
    return nullptr;
}

CDIPropertyGridProperty* FindItemGroup(const CDIPropertyGridProperty* terminal, std::uint32_t di, int readAfn,
                                       int writeAfn) {
    for (int i = 0; terminal != nullptr && i < terminal->GetSubItemsCount(); ++i) {
        CDIPropertyGridProperty* group = terminal->GetDISubItem(i);
        if (group == nullptr || !group->IsGroup() || group->GetData() != di) continue;
        // With a read AFN, only the read AFN counts; with -1, only a group without a read AFN and
        // with that write AFN matches: (-1, 4) finds (-1, 4) but not (10, 4).
        if (readAfn != -1 ? group->GetReadAfn() == readAfn
                          : group->GetReadAfn() == -1 && group->GetWriteAfn() == writeAfn)
            return group;
    }
    return nullptr;
}

CDIPropertyGridProperty* AddDIGroup(CDIPropertyGridProperty* terminal, std::uint32_t di, const QString& name,
                                    int readAfn, int writeAfn, const CDataSetItemVector* set) {
    if (terminal == nullptr) return nullptr;
    // Always appends, even beside a group with the same DI and AFNs; callers look one up first.
    auto* group = new CDIPropertyGridProperty(name, di);
    group->SetReadAfn(readAfn);
    group->SetWriteAfn(writeAfn);
    group->SetDataSet(set);
    terminal->AddSubItem(group);
    return group;
}

QString PointName(int point) {
    const CDA da(static_cast<unsigned short>(point), 0);
    return QStringLiteral("测量点：%1").arg(App::FromTString(da.GetString()));
}

// Only the first point the DA names is returned.
int PointOfDa(const bstring& da) {
    return static_cast<int>(CDA(da).GetSigleDA());
}

QString PointText(const bstring& da) {
    return App::FromTString(CDA(da).GetString());
}

}  // namespace WorkbenchGrid
