#pragma once
// The answers of terminals in the workbench grid: each frame the rule engine routes to the main data
// view is walked unit by unit against the catalogue and becomes groups and rows under its terminal's
// group (confirmations, read and write results, values, history, events and alarms, parameter
// changes, relay data, task records). The groups below the data-item groups come from CRecordWalk,
// which the report views share.
//
// One frame is walked whole before the next is taken: nothing in a walk lets other events in, its
// message boxes wait until the frame is done, and a frame handed in while one is being shown (from
// the event loop of such a box) waits its turn. A walk only ever holds the event's copy of the
// frame and the link's texts, never the link, so a server stop meanwhile changes nothing for it.
//
// A long answer comes in several frames (FIR on the first, FIN on the last). History records of the
// workbench's own reads (MSA below 251) replace those of the previous answer: a measuring-point
// group is emptied the first time an answer that began with a FIR frame reaches it, not once per
// frame (a later frame of the answer adds to it), and the expected point count limits the records
// of a unit over the whole answer. Continuation frames without their first frame only add.

#include <QPointer>
#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <utility>

#include "app/CDIPropertyGridProperty.h"
#include "app/IAnswerHost.h"
#include "rule/CLinkEvent.h"

class CDataSetItemVector;
class CDataSetManager;
class CFrameParser;
class CSAPropertyGridCtrl;

class CAnswerWalk {
public:
    /// Highest MSA of the workbench's own requests; the rule engine's scheduled reads use those above.
    static constexpr std::uint8_t kMaxOwnMsa = 250;
    /// MSA of the task-parameter read that precedes a task-data read.
    static constexpr std::uint8_t kTaskParamMsa = 0xFF;
    static constexpr std::uint32_t kDiConfirm = 0xE0000000u;

    explicit CAnswerWalk(IAnswerHost* host);
    ~CAnswerWalk();

    /// WM_CLIENT_RECV of the main data view: the frame the event took from the link's list, shown in
    /// `grid` under the link's terminal group (made when missing; removed again when the answer left
    /// it empty). The event's lParam is the rule engine's catalogue manager.
    void OnClientRecv(CSAPropertyGridCtrl* grid, const SLinkEvent& event);

private:
    struct SAnswer;
    using PointOfAnswer = std::pair<std::uint32_t, CPropertyGridProperty::ItemData>;  // DI, point key
    /// What an answer in several frames has done so far on one link.
    struct SOpenAnswer {
        std::uint8_t afn = 0;
        /// Opened by a first frame (FIR): only such an answer replaces the records of the one before.
        /// Frames that continue an answer whose first frame this walk never saw add to them.
        bool bFromFirst = false;
        std::set<PointOfAnswer> emptied;
        std::map<PointOfAnswer, int> records;
    };
    struct SQueued {
        QPointer<CSAPropertyGridCtrl> grid;
        SLinkEvent event;
    };

    void ShowFrame(CSAPropertyGridCtrl* grid, const SLinkEvent& event);
    /// The answer to the workbench's task-parameter read: recorded, nothing shown.
    static void RecordTaskParams(const CFrameParser& frame, CDataSetManager* manager);

    void CmdHandle_ConfirmFrameData(SAnswer& a);
    void CmdHandle_WriteParater(SAnswer& a);
    void AddDatasToItemNode(SAnswer& a);
    void AddHistoryDataItemDatas(SAnswer& a);
    void AddEventItemDatas(SAnswer& a);
    void AddItemZhongJiDatas(SAnswer& a);
    void AddTaskItemDatas(SAnswer& a);

    enum class EMarkTexts { Confirm, WriteResult };
    /// Per-item results: each unit's result byte marks the measuring point of its DI's write group.
    void MarkItemResults(SAnswer& a, EMarkTexts texts);
    void MarkItemResult(SAnswer& a, const std::uint32_t di, const bstring& da, int code, EMarkTexts texts);
    /// The global confirmation box for the unit at the front of the rest.
    void ShowGlobalConfirm(SAnswer& a, bstring& rest);
    enum class EDataSets { Ordinary, Relay };
    /// Each unit with its data-item group (made when missing) and data set: `show(group, head, set,
    /// rest)` takes the unit's data from the rest and answers whether the walk goes on.
    template <typename Show>
    void ForEachUnit(SAnswer& a, EDataSets sets, Show show);
    /// The data-item group of a unit for this answer's AFN, made when missing (traced when it cannot be).
    CDIPropertyGridProperty* DIGroupOf(SAnswer& a, std::uint32_t di, const CDataSetItemVector* set,
                                       const QString& name);
    /// The open multi-frame answer of the link, started anew by a first frame.
    SOpenAnswer& OpenAnswer(SAnswer& a);

    IAnswerHost* m_pHost;
    std::deque<SQueued> m_queue;
    bool m_bBusy = false;
    std::map<tstring, SOpenAnswer> m_mapOpen;  // by link key
};
