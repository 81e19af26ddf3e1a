/*
 * Turns the application data of a frame into rows of a property grid, one unit at a time.
 * CUnitReader yields the unit heads: the first comes from the DA and DI the frame parser already
 * split off, and each later one comes from a 6-byte DA+DI prefix of the remaining bytes.
 * CRecordWalk offers parsers for plain values, history records, events, parameter-change events
 * and three forms of task record. Each parser consumes its unit's bytes from the front of a rest
 * buffer passed by reference and hands single items to its CItemWalk member. When a parser cannot
 * go on, it usually clears rest so that the unit ends there.
 */
#include "app/CRecordWalk.h"

#include <algorithm>

#include "app/AppUtil.h"
#include "app/IAnswerHost.h"
#include "app/WorkbenchGrid.h"
#include "catalog/CDataSetManager.h"
#include "codec/CBaseDataType.h"
#include "rule/CFrameParser.h"
#include "rule/TaskParamLayout.h"

namespace {

// A unit head is a 2-byte DA followed by a 4-byte DI, 6 bytes in all.
constexpr std::size_t kDaLen = 2;
constexpr std::size_t kDiLen = 4;
constexpr std::size_t kUnitHeadLen = kDaLen + kDiLen;
// A history record needs at least this many bytes; a task record more than kTaskRecordMin.
constexpr std::size_t kHistoryRecordMin = 5;
constexpr std::size_t kTaskRecordMin = 6;
// A self-describing record is read only from 10 bytes on, a task-defined one from 5; a group of a
// self-describing record needs 7 bytes, a DA block of a task-defined one 3.
constexpr std::size_t kSelfRecordMin = 10;
constexpr std::size_t kDefinedRecordMin = 5;
constexpr std::size_t kSelfGroupMin = 7;
constexpr std::size_t kDefinedBlockMin = 3;
// The group count of a self-describing record: from this value on, its two bytes are n and m.
constexpr std::uint32_t kGroupCountNxM = 257;

// Reads the first four bytes as a little-endian DI: bytes 01 02 03 04 give 0x04030201. The caller
// must supply at least four bytes.
std::uint32_t ReadDi(const bstring& bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

QString Hex(const bstring& bytes) {
    return CItemWalk::Hex(bytes);
}

// This is the group label of a measuring point, and also the name given to the row of a single
// plain item.
QString PointGroupName(const bstring& da) {
    return QStringLiteral("测量点：%1").arg(WorkbenchGrid::PointText(da));
}

}  // namespace

// Traces through the host with the calling function and line; without a host the message is
// dropped.
#define RECORD_TRACE(...)                                                        \
    do {                                                                         \
        if (m_pHost != nullptr) m_pHost->Trace(__func__, __LINE__, __VA_ARGS__); \
    } while (false)

// ---------------------------------------------------------------------------------------------
// Units
// ---------------------------------------------------------------------------------------------

CUnitReader::CUnitReader(const CFrameParser& frame) : m_rest(frame.m_appData.GetData()) {
    // The first head uses the fields the frame parser already decoded, while m_rest holds the
    // frame's application data.
    m_first.da = frame.m_da.GetData();
    m_first.di = frame.m_di.GetDWordValue();
}

CUnitReader::CUnitReader(const SUnitHead& first, const bstring& data) : m_first(first), m_rest(data) {}

// The first call returns the stored first head without touching m_rest. Each later call takes a
// 6-byte head from the front of m_rest. When fewer than 6 bytes remain, it returns false and
// leaves them in place.
bool CUnitReader::Next(SUnitHead& head) {
    if (m_bFirst) {
        m_bFirst = false;
        head = m_first;
        return true;
    }
    if (m_rest.size() < kUnitHeadLen) return false;
    head.da = CItemWalk::TakeFront(m_rest, kDaLen);
    head.di = ReadDi(CItemWalk::TakeFront(m_rest, kDiLen));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Groups
// ---------------------------------------------------------------------------------------------

CRecordWalk::CRecordWalk(CDataSetManager* manager, IAnswerHost* host)
    : m_pManager(manager), m_pHost(host), m_items(manager) {}

// Looks up the DI in the manager's data sets. It returns null without a manager or when the DI has
// no set. RelayDataSet does the same lookup in the special sets used for relay tasks.
const CDataSetItemVector* CRecordWalk::DataSet(std::uint32_t di) const {
    return m_pManager != nullptr ? m_pManager->m_mapDataSet.FindDataSetData(static_cast<int>(di)) : nullptr;
}

const CDataSetItemVector* CRecordWalk::RelayDataSet(std::uint32_t di) const {
    return m_pManager != nullptr ? m_pManager->m_mapSpecialDataSet.FindDataSetData(static_cast<int>(di)) : nullptr;
}

QString CRecordWalk::ParamChangeGroupName() {
    return QStringLiteral("参数变更记录");
}

// A parameter-change DI is read as such only while no data set is configured for it; a configured
// set takes precedence.
bool CRecordWalk::IsParamChangeEvent(std::uint32_t di) const {
    return di == kDiParamChange && DataSet(di) == nullptr;
}

// Normal tasks count from kDiTaskBase and relay tasks (task number 0) from kDiRelayTaskBase; the
// shown number is the DI minus that base.
QString CRecordWalk::TaskGroupName(std::uint32_t di) {
    if (TaskParamLayout::TaskNumber(di) != 0)
        return QString::asprintf("普通任务%d", static_cast<int>(di - TaskParamLayout::kDiTaskBase));
    return QString::asprintf("中继任务%d", static_cast<int>(di - kDiRelayTaskBase));
}

// Keys the group by the point number of the DA. A null result is traced, and every caller then
// clears rest and gives up on the unit.
CDIPropertyGridProperty* CRecordWalk::AddPointGroup(CDIPropertyGridProperty* parent, const bstring& da) {
    const int point = WorkbenchGrid::PointOfDa(da);
    CDIPropertyGridProperty* group = m_items.AddGroup(parent, WorkbenchGrid::PointKey(point), PointGroupName(da));
    if (group == nullptr)
        RECORD_TRACE("%s(%d)没找到DA节点%s(%0d)", qUtf8Printable(WorkbenchGrid::PointText(da)), point);
    return group;
}

// Records are numbered by the parent's current child count: with two children, the new record is
// named label【2】 and gets item data 3. The record is not attached here.
CDIPropertyGridProperty* CRecordWalk::NewRecord(const CDIPropertyGridProperty* parent, const QString& label) const {
    const int n = parent != nullptr ? parent->GetSubItemsCount() : 0;
    return new CDIPropertyGridProperty(QStringLiteral("%1【%2】").arg(label).arg(n), static_cast<ItemData>(n) + 1);
}

// Takes ownership: the record is deleted when there is no parent or AddSubItem refuses it. Each
// record from NewRecord ends up here.
void CRecordWalk::AttachRecord(CDIPropertyGridProperty* parent, CDIPropertyGridProperty* record) {
    if (parent == nullptr || !parent->AddSubItem(record)) delete record;
}

// Takes a time of the given type from the front of rest. With enough bytes and a valid value, it
// consumes exactly the type's length. On any failure, the whole remainder goes into one time-error
// row and rest is emptied.
void CRecordWalk::AddTimeRow(CDIPropertyGridProperty* parent, ItemData key, int timeType, bstring& rest) {
    const auto type = static_cast<CLTime::TimeType>(timeType);
    const std::size_t len = static_cast<std::size_t>(CLTime::GetTimeTypeLen(type));
    const QString name = QStringLiteral("数据时间");
    if (rest.size() >= len) {
        CLTime time(bstring(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(len)), type, 1);
        // The group times of task records come most significant field first.
        if (type == CLTime::TIME_YMDHM) time.SetEndian(0);
        if (time.IsValid()) {
            const bstring bytes = CItemWalk::TakeFront(rest, len);
            m_items.AddValueRow(parent, key, name, App::FromTString(time.GetString()), Hex(bytes), nullptr, -1, true);
            return;
        }
    }
    const QString hex = Hex(rest);
    m_items.AddValueRow(parent, key, name, hex, QStringLiteral("时间错误：%1").arg(hex), nullptr, -1, true);
    rest.clear();
}

// The whole remainder becomes one row named after the point, with its hex as both value and
// description. SetHasValue marks the row as carrying data, and rest is emptied.
void CRecordWalk::AddUnconfiguredRow(CDIPropertyGridProperty* diGroup, const SUnitHead& head, bstring& rest) {
    const QString hex = Hex(rest);
    CDIPropertyGridProperty* row = m_items.AddValueRow(
        diGroup, WorkbenchGrid::PointKey(WorkbenchGrid::PointOfDa(head.da)), PointGroupName(head.da), hex,
        QStringLiteral("未配置数据项：%1").arg(hex), nullptr, -1, false);
    if (row != nullptr) row->SetHasValue(true);
    rest.clear();
}

// ---------------------------------------------------------------------------------------------
// Values, history, events
// ---------------------------------------------------------------------------------------------

void CRecordWalk::ParseDIData(CDIPropertyGridProperty* diGroup, const SUnitHead& head, const CDataSetItemVector* set,
                              bstring& rest) {
    // After the empty check there are three cases. With no items, one raw row takes all the bytes.
    // With several items, or one item that has sub-items, a point group holds one walk per item.
    // With one plain item, a single row goes directly under the DI group.
    const bool items = set != nullptr && !set->m_vecItems.empty();
    if (rest.empty()) {
        RECORD_TRACE("%s(%d)空数据或未配置");
        return;
    }
    if (!items) {
        AddUnconfiguredRow(diGroup, head, rest);
        return;
    }
    if (set->m_vecItems.size() > 1 || !set->m_vecItems[0].m_vecSubItems.empty()) {
        CDIPropertyGridProperty* point = AddPointGroup(diGroup, head.da);
        if (point == nullptr) {
            rest.clear();
            return;
        }
        for (std::size_t j = 0; j < set->m_vecItems.size(); ++j)
            m_items.WalkItem(point, set->m_vecItems[j], j, CItemWalk::kNoSuffix, rest);
        return;
    }
    // One plain item: its row stands for the measuring point, described by the item and its bytes.
    const DataSetItem& item = set->m_vecItems[0];
    const ItemData key = WorkbenchGrid::PointKey(WorkbenchGrid::PointOfDa(head.da));
    // A negative item size counts as 0. The hex is taken before WalkItem because WalkItem consumes
    // rest; with size 4 and 3 bytes left, those 3 bytes are shown.
    const std::size_t size = static_cast<std::size_t>(std::max(0, item.GetSize()));
    const QString hex =
        Hex(bstring(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(std::min(size, rest.size()))));
    m_items.WalkItem(diGroup, item, key, CItemWalk::kNoSuffix, rest);
    // The row WalkItem added is found again by its point key and renamed after the point. Its
    // description becomes the item name, the item description and the raw hex.
    CDIPropertyGridProperty* row = diGroup != nullptr ? diGroup->FindChild(key) : nullptr;
    if (row == nullptr) return;
    row->SetName(PointGroupName(head.da));
    row->SetDescription(
        QStringLiteral("%1 %2：%3").arg(App::FromTString(item.GetItemName()), App::FromTString(item.m_strDesc), hex));
}

// Reads records until maxRecords is reached (a negative value means no limit) or fewer than 5
// bytes remain. Each record walks all items with keys from 0, then reads a CYMDHM time keyed right
// after the last item. Returns the number of records added.
int CRecordWalk::AddHistoryRecords(CDIPropertyGridProperty* pointGroup, const CDataSetItemVector& set, bstring& rest,
                                   int maxRecords) {
    int added = 0;
    while ((maxRecords < 0 || added < maxRecords) && rest.size() >= kHistoryRecordMin) {
        // A record is filled before it joins the grid: one insertion for all its rows.
        CDIPropertyGridProperty* record = NewRecord(pointGroup, QStringLiteral("历史数据"));
        for (std::size_t j = 0; j < set.m_vecItems.size(); ++j)
            m_items.WalkItem(record, set.m_vecItems[j], j, CItemWalk::kNoSuffix, rest);
        AddTimeRow(record, set.m_vecItems.size(), CLTime::TIME_CYMDHM, rest);
        AttachRecord(pointGroup, record);
        ++added;
    }
    return added;
}

// Unlike ParseDIData, every configured set here gets a point group, and the whole unit becomes one
// record, 事件数据【n】, that holds all items.
void CRecordWalk::ParseEventDIData(CDIPropertyGridProperty* diGroup, const SUnitHead& head,
                                   const CDataSetItemVector* set, bstring& rest) {
    if (set == nullptr || set->m_vecItems.empty() || rest.empty()) {
        ParseDIData(diGroup, head, set, rest);  // the raw row, or the trace of an empty unit
        return;
    }
    CDIPropertyGridProperty* point = AddPointGroup(diGroup, head.da);
    if (point == nullptr) {
        rest.clear();
        return;
    }
    CDIPropertyGridProperty* record = NewRecord(point, QStringLiteral("事件数据"));
    for (std::size_t j = 0; j < set->m_vecItems.size(); ++j)
        m_items.WalkItem(record, set->m_vecItems[j], j, CItemWalk::kNoSuffix, rest);
    AttachRecord(point, record);
}

// Clears the point group's earlier content, then adds a CYMDHM time keyed 0 and one row per 4-byte
// changed DI, keyed 2, 3 and so on. For example, 9 bytes after the time give two rows, and the
// last byte is dropped.
void CRecordWalk::ParseParamChangeEvent(CDIPropertyGridProperty* diGroup, const SUnitHead& head, bstring& rest) {
    CDIPropertyGridProperty* point = AddPointGroup(diGroup, head.da);
    if (point == nullptr) {
        rest.clear();
        return;
    }
    point->RemoveAllSubItems();
    AddTimeRow(point, 0, CLTime::TIME_CYMDHM, rest);
    for (int number = 1; rest.size() >= kDiLen; ++number) {
        const bstring bytes = CItemWalk::TakeFront(rest, kDiLen);
        const CBin changed(bytes, 32, CBin::BIN_HEX);
        const QString value = changed.IsValid() ? App::FromTString(changed.GetString()) : QStringLiteral("无效数据");
        m_items.AddValueRow(point, static_cast<ItemData>(number) + 1, QString::asprintf("变更参数%d标识编码", number),
                            value, Hex(bytes), nullptr, -1, true);
    }
    rest.clear();  // one to three bytes left over name no DI
}

// ---------------------------------------------------------------------------------------------
// Task data
// ---------------------------------------------------------------------------------------------

void CRecordWalk::ParseTaskDIData(CDIPropertyGridProperty* taskGroup, const SUnitHead& head, bstring& rest) {
    // Relay tasks are those with task number 0. For other tasks the first byte, which AddModeRow
    // later reads as the mode, picks the form: 0 means self-describing, anything else means
    // task-defined.
    if (rest.empty()) {
        RECORD_TRACE("%s(%d)空数据");
        return;
    }
    if (TaskParamLayout::TaskNumber(head.di) == 0)
        ParseZhongJiTaskDIData(taskGroup, head, rest);
    else if (rest[0] != 0)
        ParseTaskDefinedDIData(taskGroup, head, rest);
    else
        ParseTaskExplainSelfDIData(taskGroup, head, rest);
}

void CRecordWalk::ParseTaskExplainSelfDIData(CDIPropertyGridProperty* taskGroup, const SUnitHead& head, bstring& rest) {
    WalkTaskRecords(taskGroup, head, rest, ETaskForm::SelfDescribing);
}

void CRecordWalk::ParseTaskDefinedDIData(CDIPropertyGridProperty* taskGroup, const SUnitHead& head, bstring& rest) {
    WalkTaskRecords(taskGroup, head, rest, ETaskForm::TaskDefined);
}

void CRecordWalk::ParseZhongJiTaskDIData(CDIPropertyGridProperty* taskGroup, const SUnitHead& head, bstring& rest) {
    WalkTaskRecords(taskGroup, head, rest, ETaskForm::Relay);
}

// The counter keeps running across all records of the unit, so each record's row keys continue
// from the previous record's. A tail of 6 bytes or fewer stays in rest.
void CRecordWalk::WalkTaskRecords(CDIPropertyGridProperty* taskGroup, const SUnitHead& head, bstring& rest,
                                  ETaskForm form) {
    if (taskGroup == nullptr) {
        RECORD_TRACE("%s(%d)没找到DI节点%s(%08X)", qUtf8Printable(TaskGroupName(head.di)), head.di);
        rest.clear();
        return;
    }
    CDIPropertyGridProperty* point = AddPointGroup(taskGroup, head.da);
    if (point == nullptr) {
        rest.clear();
        return;
    }
    const CDataSetItemVector* relaySet = form == ETaskForm::Relay ? RelayDataSet(head.di) : nullptr;
    ItemData counter = 1;
    // Every pass takes bytes: at least the record's time, which takes 6 bytes or all that is left.
    while (rest.size() > kTaskRecordMin) {
        CDIPropertyGridProperty* record = NewRecord(point, QStringLiteral("任务数据"));
        switch (form) {
            case ETaskForm::SelfDescribing:
                ParserTaskSelfData(record, rest, counter);
                break;
            case ETaskForm::TaskDefined:
                ParserTaskDefinedData(record, head.di, rest, counter);
                break;
            case ETaskForm::Relay:
                ParserZhongJiTaskData(record, relaySet, rest, counter);
                break;
        }
        AddTimeRow(record, counter++, CLTime::TIME_CYMDHM, rest);
        AttachRecord(point, record);
    }
}

void CRecordWalk::AddModeRow(CDIPropertyGridProperty* record, bstring& rest, ItemData& counter) {
    // Takes one byte; its callers have already checked that rest holds at least 5 or 10 bytes.
    const std::uint8_t mode = CItemWalk::TakeFront(rest, 1)[0];
    m_items.AddValueRow(record, counter++, QStringLiteral("数据结构方式"),
                        mode == 0 ? QStringLiteral("自描述方式") : QStringLiteral("任务定义方式"),
                        QString::asprintf("%02X", mode), nullptr, -1, true);
}

// Items are keyed from 1, and a YMDHM time, when requested, follows keyed after the last item.
// Returns false, with rest emptied, when the group cannot be added or the DI has no configured
// items; every caller then stops the record.
bool CRecordWalk::AddTaskDIGroup(CDIPropertyGridProperty* point, std::uint32_t di, bstring& rest, bool timed) {
    const CDataSetItemVector* set = DataSet(di);
    const QString name = WorkbenchGrid::DIGroupName(set, di);
    CDIPropertyGridProperty* group = m_items.AddGroup(point, di, name);
    if (group == nullptr) {
        RECORD_TRACE("%s(%d)没找到DI节点%s(%08X)", qUtf8Printable(name), di);
        rest.clear();
        return false;
    }
    group->SetDataSet(set);
    if (set == nullptr || set->m_vecItems.empty()) {
        const QString hex = Hex(rest);
        m_items.AddValueRow(group, 1, QStringLiteral("未配置数据项"), hex, hex, nullptr, -1, true);
        rest.clear();
        return false;
    }
    for (std::size_t k = 0; k < set->m_vecItems.size(); ++k)
        m_items.WalkItem(group, set->m_vecItems[k], k + 1, CItemWalk::kNoSuffix, rest);
    if (timed) AddTimeRow(group, set->m_vecItems.size() + 1, CLTime::TIME_YMDHM, rest);
    return true;
}

void CRecordWalk::ParserTaskSelfData(CDIPropertyGridProperty* record, bstring& rest, ItemData& counter) {
    // Below 10 bytes nothing is read here, and the caller's time row takes whatever is left.
    if (rest.size() < kSelfRecordMin) return;
    AddModeRow(record, rest, counter);
    const bstring countBytes = CItemWalk::TakeFront(rest, 2);
    const CBin countCodec(countBytes, 16, CBin::BIN_DEC);
    // An invalid count shows the raw bytes and yields 0 groups. From 257 on, the two bytes are
    // read as n and m and multiplied: 0A 20 give 10×32 = 320 groups.
    std::uint32_t groups = countCodec.IsValid() ? countCodec.GetDWordValue() : 0;
    if (groups >= kGroupCountNxM) groups = static_cast<std::uint32_t>(countBytes[0]) * countBytes[1];
    const QString name = QStringLiteral("数据组数（n×m）");
    if (countCodec.IsValid())
        m_items.AddValueRow(record, counter++, name, QString::number(groups), Hex(countBytes), nullptr, -1, true);
    else
        m_items.AddValueRow(record, counter++, name, Hex(countBytes), QStringLiteral("无效解析"), nullptr, -1, true);
    // Each group takes at least its DA and DI, so the count (up to 65535) is bounded by the bytes.
    for (std::uint32_t g = 0; g < groups && rest.size() >= kSelfGroupMin; ++g) {
        // Each group consists of a 2-byte DA for the point, a 4-byte DI, and then the DI's items
        // followed by a YMDHM time.
        CDIPropertyGridProperty* point = AddPointGroup(record, CItemWalk::TakeFront(rest, kDaLen));
        if (point == nullptr) {
            rest.clear();
            return;
        }
        const std::uint32_t di = ReadDi(CItemWalk::TakeFront(rest, kDiLen));
        if (!AddTaskDIGroup(point, di, rest, true)) return;
    }
}

void CRecordWalk::ParserTaskDefinedData(CDIPropertyGridProperty* record, std::uint32_t di, bstring& rest,
                                        ItemData& counter) {
    // Below 5 bytes nothing is read here, and the caller's time row takes the rest.
    if (rest.size() < kDefinedRecordMin) return;
    AddModeRow(record, rest, counter);
    // The definition is filed by task number, as the frame interpreter looks it up.
    const TaskParamDAI* param =
        m_pManager != nullptr ? m_pManager->m_taskParam.GetTaskDAIParam(TaskParamLayout::TaskNumber(di)) : nullptr;
    // An unusable definition turns the rest of the unit into one mismatch row, whose description
    // is m_strMissingDefinition.
    if (param == nullptr || param->m_iValid == 0 || param->m_vecDA.empty() || param->m_vecDI.empty()) {
        m_items.AddValueRow(record, counter++, QStringLiteral("任务数据与任务参数不匹配"), Hex(rest),
                            m_strMissingDefinition, nullptr, -1, true);
        rest.clear();
        return;
    }
    // The definition fixes how many DA blocks there are and which DIs each holds, while each DA
    // itself comes from the data. A block starts only with at least 3 bytes left, and its DIs are
    // read without time rows.
    for (std::size_t block = 0; block < param->m_vecDA.size() && rest.size() >= kDefinedBlockMin; ++block) {
        CDIPropertyGridProperty* point = AddPointGroup(record, CItemWalk::TakeFront(rest, kDaLen));
        if (point == nullptr) {
            rest.clear();
            return;
        }
        for (std::uint32_t item : param->m_vecDI)
            if (!AddTaskDIGroup(point, item, rest, false)) return;
    }
}

void CRecordWalk::ParserZhongJiTaskData(CDIPropertyGridProperty* record, const CDataSetItemVector* set, bstring& rest,
                                        ItemData& counter) {
    // With a relay data set, its items are walked in order with keys taken from the counter.
    // Without one, the whole remainder becomes one unconfigured row.
    if (set != nullptr && !set->m_vecItems.empty()) {
        for (const DataSetItem& item : set->m_vecItems)
            m_items.WalkItem(record, item, counter++, CItemWalk::kNoSuffix, rest);
        return;
    }
    if (rest.empty()) return;
    const QString hex = Hex(rest);
    m_items.AddValueRow(record, counter++, QStringLiteral("未配置"), hex, QStringLiteral("未配置数据项：%1").arg(hex),
                        nullptr, -1, true);
    rest.clear();
}
