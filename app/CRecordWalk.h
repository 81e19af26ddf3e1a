#pragma once
// The data units of a terminal's frame shown as groups and rows of a grid: the values of a read
// answer, history records, event and alarm records, parameter-change records and task records in
// their three forms, each under a parent group its caller chooses. The workbench's answer walk puts
// them under its data-item groups; the alarm and task panes under record groups of their own. Values
// go through the item walk (CItemWalk), so the same bytes give the same rows in every window, and
// every reader takes its bytes from the front of the unit's rest, so that the next unit starts
// where it stopped.
//
// Keys (item data) inside a parent:
//   measuring point            point + 100, named "测量点：%s" with the DA's point text
//   record                     n + 1, n the children the parent held before it; the name shows n
//                              ("历史数据【%d】", "事件数据【%d】", "任务数据【%d】")
//   history and event rows     the item's position; a history record's "数据时间" the item count
//   parameter-change rows      "数据时间" 0, "变更参数%d标识编码" number + 1 (numbers from 1)
//   task record rows           one counter per frame from 1, for every row added to the record
//                              groups; the record's "数据时间" takes the next value
//   task DI groups             the DI; their items 1, 2, ...; their "数据时间" the next number

#include <QString>

#include <cstdint>

#include "app/CItemWalk.h"
#include "platform/Bytes.h"

class CDataSetItemVector;
class CDataSetManager;
class CFrameParser;
class IAnswerHost;

/// DA and DI of one data unit.
struct SUnitHead {
    bstring da;  ///< 2 bytes as sent
    std::uint32_t di = 0;
};

/// The data units of a frame's application data, from the front: the frame's own DA and DI first,
/// then DA (2 bytes) and DI (4 bytes, least significant first) while more than 5 bytes remain. The
/// data of a unit is taken from the front of Rest() by whatever shows it.
class CUnitReader {
public:
    explicit CUnitReader(const CFrameParser& frame);
    CUnitReader(const SUnitHead& first, const bstring& data);

    /// The next unit's head (its data is at the front of Rest()); false when no unit is left.
    bool Next(SUnitHead& head);
    bstring& Rest() { return m_rest; }

private:
    SUnitHead m_first;
    bool m_bFirst = true;
    bstring m_rest;
};

class CRecordWalk {
public:
    using ItemData = CPropertyGridProperty::ItemData;

    static constexpr std::uint32_t kDiParamChange = 0xE2010014u;
    static constexpr std::uint32_t kDiRelayTaskBase = 0xE0000400u;

    /// `host` takes the traces (may be null); `manager` may be null (every DI is then unknown).
    CRecordWalk(CDataSetManager* manager, IAnswerHost* host);

    CDataSetManager* Manager() const { return m_pManager; }
    CItemWalk& Items() { return m_items; }
    /// The ordinary data set of a DI, or null.
    const CDataSetItemVector* DataSet(std::uint32_t di) const;
    /// The relay data set of a DI, or null.
    const CDataSetItemVector* RelayDataSet(std::uint32_t di) const;

    /// "参数变更记录": the group name of a parameter-change event.
    static QString ParamChangeGroupName();
    /// A parameter-change event: DI E2010014 while the catalogue has no data set for it.
    bool IsParamChangeEvent(std::uint32_t di) const;
    /// "普通任务%d" (DI - E0000300) for a normal task's DI, "中继任务%d" (DI - E0000400) otherwise.
    static QString TaskGroupName(std::uint32_t di);
    /// The text a task-defined record shows as description when its task's definition is not known
    /// (the workbench: "无效解析").
    void SetMissingDefinitionText(const QString& text) { m_strMissingDefinition = text; }

    /// The measuring-point group of `da` in `parent` (key point + 100), made when missing; null (and
    /// traced) when it cannot be.
    CDIPropertyGridProperty* AddPointGroup(CDIPropertyGridProperty* parent, const bstring& da);
    /// A record group "<label>【n】" keyed n + 1 for the end of `parent`, n its children so far. It is
    /// not in `parent` yet: filled first and then attached, it joins the grid in one insertion.
    CDIPropertyGridProperty* NewRecord(const CDIPropertyGridProperty* parent, const QString& label) const;
    /// Puts a record made by NewRecord at the end of its parent (deletes it when that fails).
    static void AttachRecord(CDIPropertyGridProperty* parent, CDIPropertyGridProperty* record);

    /// The values of a read answer's unit in its data-item group: a measuring-point group holding
    /// the items, or, for a DI of one plain item, one row "测量点：%s" described "%s %s：%s"; a DI the
    /// catalogue cannot lay out shows its bytes as one raw row "测量点：%s" ("未配置数据项：%s").
    void ParseDIData(CDIPropertyGridProperty* diGroup, const SUnitHead& head, const CDataSetItemVector* set,
                     bstring& rest);
    /// History points of one unit appended to a measuring-point group: records "历史数据【%d】" of the
    /// items followed by "数据时间", at most `maxRecords` of them (below 0: no limit), each only while
    /// at least 5 bytes remain. Answers the records added.
    int AddHistoryRecords(CDIPropertyGridProperty* pointGroup, const CDataSetItemVector& set, bstring& rest,
                          int maxRecords);
    /// An event or alarm unit in its data-item group: the measuring-point group and in it one record
    /// "事件数据【%d】" of the items; a DI without items shows the raw row of ParseDIData.
    void ParseEventDIData(CDIPropertyGridProperty* diGroup, const SUnitHead& head, const CDataSetItemVector* set,
                          bstring& rest);
    /// A parameter-change event (the rest of the frame): the measuring-point group, emptied first,
    /// with "数据时间" and one row "变更参数%d标识编码" per changed DI.
    void ParseParamChangeEvent(CDIPropertyGridProperty* diGroup, const SUnitHead& head, bstring& rest);
    /// Task data (the whole rest belongs to the task of `head`): the measuring-point group of the DA
    /// in `taskGroup`, then records "任务数据【%d】" while more than 6 bytes remain: self-describing or
    /// task-defined (by the first byte, once) for a normal task, relay records for any other DI.
    void ParseTaskDIData(CDIPropertyGridProperty* taskGroup, const SUnitHead& head, bstring& rest);

    // The three forms of task data, each with the task's group and the rest.
    void ParseTaskExplainSelfDIData(CDIPropertyGridProperty* taskGroup, const SUnitHead& head, bstring& rest);
    void ParseTaskDefinedDIData(CDIPropertyGridProperty* taskGroup, const SUnitHead& head, bstring& rest);
    void ParseZhongJiTaskDIData(CDIPropertyGridProperty* taskGroup, const SUnitHead& head, bstring& rest);

private:
    enum class ETaskForm { SelfDescribing, TaskDefined, Relay };
    void WalkTaskRecords(CDIPropertyGridProperty* taskGroup, const SUnitHead& head, bstring& rest, ETaskForm form);
    void ParserTaskSelfData(CDIPropertyGridProperty* record, bstring& rest, ItemData& counter);
    void ParserTaskDefinedData(CDIPropertyGridProperty* record, std::uint32_t di, bstring& rest, ItemData& counter);
    void ParserZhongJiTaskData(CDIPropertyGridProperty* record, const CDataSetItemVector* set, bstring& rest,
                               ItemData& counter);
    /// A DI group inside a task record's point group with the DI's items (keyed 1, 2, ...), or the
    /// row "未配置数据项" taking the rest; false when the rest was dropped.
    bool AddTaskDIGroup(CDIPropertyGridProperty* point, std::uint32_t di, bstring& rest, bool timed);
    /// The row "数据结构方式" of a task record, its mode byte taken from the rest.
    void AddModeRow(CDIPropertyGridProperty* record, bstring& rest, ItemData& counter);
    /// A row "数据时间" of `type` from the front of the rest ("时间错误：%s" and the rest emptied when it
    /// holds no valid time).
    void AddTimeRow(CDIPropertyGridProperty* parent, ItemData key, int timeType, bstring& rest);
    /// The raw row of a DI the catalogue cannot lay out: "测量点：%s" with all of the rest.
    void AddUnconfiguredRow(CDIPropertyGridProperty* diGroup, const SUnitHead& head, bstring& rest);

    CDataSetManager* m_pManager;
    IAnswerHost* m_pHost;
    CItemWalk m_items;
    QString m_strMissingDefinition = QStringLiteral("无效解析");
};
