#include "app/CAnswerWalk.h"

#include "app/AppUtil.h"
#include "app/COutputWnd.h"
#include "app/CRecordWalk.h"
#include "app/WorkbenchGrid.h"
#include "app/widgets/CSAPropertyGridCtrl.h"
#include "catalog/CDataSetManager.h"
#include "rule/CFrameParser.h"
#include "rule/FrameLayout.h"
#include "rule/TaskParamLayout.h"
#include "rule/ZelProtocol.h"

#define ANSWER_TRACE(...)                                                        \
    do {                                                                         \
        if (m_pHost != nullptr) m_pHost->Trace(__func__, __LINE__, __VA_ARGS__); \
    } while (false)

// ---------------------------------------------------------------------------------------------
// The ordinary host
// ---------------------------------------------------------------------------------------------

CWindowAnswerHost::CWindowAnswerHost(QWidget* parent) : m_pParent(parent) {}

void CWindowAnswerHost::TraceLog(const char* operation, int line, const QString& text) {
    COutputWnd::TraceLog(operation, line, text);
}

void CWindowAnswerHost::ShowMessage(const QString& text) {
    App::MessageBox(m_pParent, text);
}

// ---------------------------------------------------------------------------------------------
// One frame
// ---------------------------------------------------------------------------------------------

struct CAnswerWalk::SAnswer {
    SAnswer(const SLinkEvent& e, const CFrameParser& f, CDataSetManager* m, IAnswerHost* host,
            CDIPropertyGridProperty* terminal)
        : event(e), frame(f), manager(m), records(m, host), units(f), shown{e, f, terminal, {}} {}

    std::uint32_t Afn() const { return frame.m_afn; }
    CDIPropertyGridProperty* Terminal() const { return shown.terminal; }

    const SLinkEvent& event;
    const CFrameParser& frame;
    CDataSetManager* manager;
    CRecordWalk records;
    CUnitReader units;
    SAnswerFrame shown;
};

CAnswerWalk::CAnswerWalk(IAnswerHost* host) : m_pHost(host) {}

CAnswerWalk::~CAnswerWalk() = default;

void CAnswerWalk::OnClientRecv(CSAPropertyGridCtrl* grid, const SLinkEvent& event) {
    // A frame that comes while one is shown (from the event loop of its message box) waits for it.
    m_queue.push_back({grid, event});
    if (m_bBusy) return;
    m_bBusy = true;
    while (!m_queue.empty()) {
        SQueued next = std::move(m_queue.front());
        m_queue.pop_front();
        if (next.grid != nullptr) ShowFrame(next.grid, next.event);
    }
    m_bBusy = false;
}

void CAnswerWalk::ShowFrame(CSAPropertyGridCtrl* grid, const SLinkEvent& event) {
    if (!event.bHaveLink) {
        ANSWER_TRACE("%s(%d)终端无效");
        return;
    }
    const QString name = App::FromTString(event.strName);
    const CFrameParser frame(event.frame, nullptr);  // the fields only: no description is needed
    if (!event.bHaveFrame || frame.IsValid() != 1) {
        ANSWER_TRACE("%s(%d)获取报文失败 %s", qUtf8Printable(name));
        return;
    }
    auto* manager = reinterpret_cast<CDataSetManager*>(event.lParam);
    const QString key = App::FromTString(event.strKey);
    CDIPropertyGridProperty* terminal = WorkbenchGrid::FindTerminalGroup(grid, key);
    if (frame.m_afn == ZelFrame::kAfnReadParam && frame.m_msa == kTaskParamMsa && frame.m_msa != event.uStationId) {
        // The answer to the task-parameter read before a task-data read: recorded, nothing shown.
        RecordTaskParams(frame, manager);
        if (terminal != nullptr && terminal->GetSubItemsCount() == 0) {
            CPropertyGridProperty* empty = terminal;
            grid->DeleteProperty(empty);
        }
        return;
    }
    if (terminal == nullptr) {
        ANSWER_TRACE("%s(%d)没找到终端 %s(%s)，增加一项", qUtf8Printable(key), qUtf8Printable(name));
        terminal = WorkbenchGrid::AddTerminalGroup(
            grid, key, WorkbenchGrid::TerminalGroupName(name, App::FromTString(event.strIp)));
        if (terminal == nullptr) return;
    }

    SAnswer a(event, frame, manager, m_pHost, terminal);
    grid->BeginUpdate();
    switch (frame.m_afn) {
        case ZelFrame::kAfnConfirm:
            if (m_pHost == nullptr || !m_pHost->OnFileAnswer(a.shown)) CmdHandle_ConfirmFrameData(a);
            break;
        case ZelFrame::kAfnWriteParam:
            CmdHandle_WriteParater(a);
            break;
        case ZelFrame::kAfnReadHistory:
            AddHistoryDataItemDatas(a);
            if (frame.m_seq.fin) m_mapOpen.erase(event.strKey);
            break;
        case ZelFrame::kAfnReadEvent:
        case ZelFrame::kAfnReadAlarm:
            AddEventItemDatas(a);
            break;
        case ZelFrame::kAfnFile:
            // Without a file transfer to take it, the answer shows like any read.
            if (m_pHost == nullptr || !m_pHost->OnFileAnswer(a.shown)) AddDatasToItemNode(a);
            break;
        case ZelFrame::kAfnRelay:
            AddItemZhongJiDatas(a);
            break;
        case ZelFrame::kAfnReadTask:
            AddTaskItemDatas(a);
            break;
        default:  // 0x0A, 0x0C, 0x15 and every other AFN
            AddDatasToItemNode(a);
            break;
    }
    if (terminal->GetSubItemsCount() == 0) {
        CPropertyGridProperty* empty = terminal;
        grid->DeleteProperty(empty);
    }
    grid->EndUpdate();
    if (m_pHost != nullptr)
        for (const QString& text : a.shown.messages) m_pHost->ShowMessage(text);
}

// ---------------------------------------------------------------------------------------------
// Handlers by AFN
// ---------------------------------------------------------------------------------------------

CDIPropertyGridProperty* CAnswerWalk::DIGroupOf(SAnswer& a, std::uint32_t di, const CDataSetItemVector* set,
                                                const QString& name) {
    CDIPropertyGridProperty* group = WorkbenchGrid::FindDIGroup(a.Terminal(), di, static_cast<int>(a.Afn()));
    if (group == nullptr) group = WorkbenchGrid::AddDIGroup(a.Terminal(), di, name, static_cast<int>(a.Afn()), -1, set);
    if (group == nullptr) {
        ANSWER_TRACE("%s(%d)没找到DI节点%s(%08X)", qUtf8Printable(name), di);
        return nullptr;
    }
    group->SetDataSet(set);
    return group;
}

void CAnswerWalk::RecordTaskParams(const CFrameParser& frame, CDataSetManager* manager) {
    if (manager == nullptr) return;
    // Every unit is a task's parameter; its layout says where the next unit starts.
    CUnitReader units(frame);
    SUnitHead head;
    while (units.Next(head)) {
        const std::size_t used = TaskParamLayout::FillDefinedTaskParam(head.di, units.Rest(), manager->m_taskParam);
        if (used == 0) break;
        CItemWalk::TakeFront(units.Rest(), used);
    }
}

template <typename Show>
void CAnswerWalk::ForEachUnit(SAnswer& a, EDataSets sets, Show show) {
    SUnitHead head;
    while (a.units.Next(head)) {
        const CDataSetItemVector* set =
            sets == EDataSets::Relay ? a.records.RelayDataSet(head.di) : a.records.DataSet(head.di);
        CDIPropertyGridProperty* group = DIGroupOf(a, head.di, set, WorkbenchGrid::DIGroupName(set, head.di));
        // Without its group a unit's data cannot be passed over: the rest of the frame is dropped.
        if (group == nullptr || !show(group, head, set, a.units.Rest())) return;
    }
}

void CAnswerWalk::AddDatasToItemNode(SAnswer& a) {
    ForEachUnit(
        a, EDataSets::Ordinary,
        [&a](CDIPropertyGridProperty* group, const SUnitHead& head, const CDataSetItemVector* set, bstring& rest) {
            if (a.Afn() == ZelFrame::kAfnReadParam && TaskParamLayout::TaskNumber(head.di) != 0 &&
                a.manager != nullptr) {
                // A task's parameter is recorded for reading its task-defined data later. Where the
                // catalogue does not lay it out, its own layout bounds the raw row, so the units after
                // it still show.
                const std::size_t used = TaskParamLayout::FillDefinedTaskParam(head.di, rest, a.manager->m_taskParam);
                if (used > 0 && (set == nullptr || set->m_vecItems.empty())) {
                    bstring param = CItemWalk::TakeFront(rest, used);
                    a.records.ParseDIData(group, head, set, param);
                    return true;
                }
            }
            a.records.ParseDIData(group, head, set, rest);
            return true;
        });
}

CAnswerWalk::SOpenAnswer& CAnswerWalk::OpenAnswer(SAnswer& a) {
    auto it = m_mapOpen.find(a.event.strKey);
    if (it == m_mapOpen.end() || a.frame.m_seq.fir || it->second.afn != a.Afn()) {
        SOpenAnswer fresh;
        fresh.afn = static_cast<std::uint8_t>(a.Afn());
        fresh.bFromFirst = a.frame.m_seq.fir != 0;
        it = m_mapOpen.insert_or_assign(a.event.strKey, std::move(fresh)).first;
    }
    return it->second;
}

void CAnswerWalk::AddHistoryDataItemDatas(SAnswer& a) {
    SOpenAnswer& open = OpenAnswer(a);
    const bool ownRead = a.frame.m_msa <= kMaxOwnMsa;
    const int expected = a.manager != nullptr ? a.manager->m_iDataPoints : 0;
    ForEachUnit(
        a, EDataSets::Ordinary,
        [&](CDIPropertyGridProperty* group, const SUnitHead& head, const CDataSetItemVector* set, bstring& rest) {
            if (set == nullptr || set->m_vecItems.empty()) {
                a.records.ParseDIData(group, head, set, rest);
                return true;
            }
            if (rest.empty()) return true;
            CDIPropertyGridProperty* point = a.records.AddPointGroup(group, head.da);
            if (point == nullptr) return false;
            // An answer to the workbench's own read replaces the records of the one before: the group is
            // emptied when this answer first reaches it (its later frames add to it).
            const PointOfAnswer key{head.di, point->GetData()};
            if (ownRead && open.bFromFirst && open.emptied.insert(key).second) point->RemoveAllSubItems();
            int& done = open.records[key];
            const int limit = expected >= 1 ? std::max(0, expected - done) : -1;
            done += a.records.AddHistoryRecords(point, *set, rest, limit);
            return true;
        });
}

void CAnswerWalk::AddEventItemDatas(SAnswer& a) {
    if (a.records.IsParamChangeEvent(a.frame.m_di.GetDWordValue())) {
        // A parameter change (the first unit) takes the rest of the frame.
        SUnitHead head;
        a.units.Next(head);
        CDIPropertyGridProperty* group = DIGroupOf(a, head.di, nullptr, CRecordWalk::ParamChangeGroupName());
        if (group != nullptr) a.records.ParseParamChangeEvent(group, head, a.units.Rest());
        return;
    }
    ForEachUnit(
        a, EDataSets::Ordinary,
        [&a](CDIPropertyGridProperty* group, const SUnitHead& head, const CDataSetItemVector* set, bstring& rest) {
            a.records.ParseEventDIData(group, head, set, rest);
            return true;
        });
}

void CAnswerWalk::AddItemZhongJiDatas(SAnswer& a) {
    // Relay data is laid out by the relay data sets. Every unit shows, as in a read answer: a relay
    // read or write of several items answers each of them.
    ForEachUnit(
        a, EDataSets::Relay,
        [&a](CDIPropertyGridProperty* group, const SUnitHead& head, const CDataSetItemVector* set, bstring& rest) {
            a.records.ParseDIData(group, head, set, rest);
            return true;
        });
}

void CAnswerWalk::AddTaskItemDatas(SAnswer& a) {
    // Only the frame's own DA and DI: all of the data belongs to that task.
    SUnitHead head;
    a.units.Next(head);
    const bool normal = TaskParamLayout::TaskNumber(head.di) != 0;
    const CDataSetItemVector* set = normal ? a.records.DataSet(head.di) : a.records.RelayDataSet(head.di);
    CDIPropertyGridProperty* group = DIGroupOf(a, head.di, set, CRecordWalk::TaskGroupName(head.di));
    if (group == nullptr) return;
    a.records.ParseTaskDIData(group, head, a.units.Rest());
}

// ---------------------------------------------------------------------------------------------
// Confirmations and write results
// ---------------------------------------------------------------------------------------------

void CAnswerWalk::CmdHandle_ConfirmFrameData(SAnswer& a) {
    MarkItemResults(a, EMarkTexts::Confirm);
}

void CAnswerWalk::CmdHandle_WriteParater(SAnswer& a) {
    MarkItemResults(a, EMarkTexts::WriteResult);
}

void CAnswerWalk::ShowGlobalConfirm(SAnswer& a, bstring& rest) {
    QString text = QStringLiteral("没有包含返回确认代码");
    if (!rest.empty()) {
        const std::uint8_t code = CItemWalk::TakeFront(rest, 1)[0];
        text = code == 0   ? QStringLiteral("成功，全部肯定确认")
               : code == 1 ? QStringLiteral("失败，全部否认")
                           : QStringLiteral("未知确认码");
    }
    a.shown.messages << text;
}

void CAnswerWalk::MarkItemResults(SAnswer& a, EMarkTexts texts) {
    SUnitHead head;
    while (a.units.Next(head)) {
        bstring& rest = a.units.Rest();
        // A confirmation of everything (DI E0000000) to one of the workbench's own requests is
        // shown as a box; to the rule engine's scheduled commands it is one more item.
        if (texts == EMarkTexts::Confirm && head.di == kDiConfirm && a.frame.m_msa <= kMaxOwnMsa) {
            ShowGlobalConfirm(a, rest);
            continue;
        }
        if (rest.empty()) {
            ANSWER_TRACE("%s(%d)空数据");
            return;
        }
        MarkItemResult(a, head.di, head.da, CItemWalk::TakeFront(rest, 1)[0], texts);
    }
}

void CAnswerWalk::MarkItemResult(SAnswer& a, const std::uint32_t di, const bstring& da, int code, EMarkTexts texts) {
    CDIPropertyGridProperty* group = WorkbenchGrid::FindDIGroup(a.Terminal(), di, ZelFrame::kAfnWriteParam);
    if (group == nullptr) {
        ANSWER_TRACE("%s(%d)没找到DI节点%08X", di);
        return;
    }
    const int point = WorkbenchGrid::PointOfDa(da);
    CDIPropertyGridProperty* row = group->FindChild(WorkbenchGrid::PointKey(point));
    QString text;
    if (texts == EMarkTexts::WriteResult) {
        text = App::FromTString(CFrameParser::GetErrorName(code));
    } else if (row != nullptr) {
        text = code == 0 ? QStringLiteral("成功") : code == 1 ? QStringLiteral("失败") : QStringLiteral("错误代码");
    } else {
        text = code == 0   ? QStringLiteral("肯定认可")
               : code == 1 ? QStringLiteral("否定认可")
                           : QStringLiteral("未知返回");
    }
    if (row == nullptr) {
        a.shown.messages << QString::asprintf("测量点%d 数据项%08X %s", point, di, qUtf8Printable(text));
        return;
    }
    // The result takes the place of the value; it is no edit of the user's, so it is not shown bold.
    row->SetValue(text);
    row->SetDescription(QString());
    row->ResetOriginalValue();
}
