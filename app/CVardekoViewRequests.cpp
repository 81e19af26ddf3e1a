// The workbench's requests: reading by read AFN, writing the grid's values by write AFN, and sending
// a typed frame, to every terminal ticked in the terminal list.

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <climits>

#include "app/AppUtil.h"
#include "app/CItemWalk.h"
#include "app/CVardekoView.h"
#include "app/WorkbenchGrid.h"
#include "app/widgets/CSAPropertyGridCtrl.h"
#include "catalog/CDataSetManager.h"
#include "codec/CBaseDataType.h"
#include "link/CClientContext.h"
#include "link/CIocpServer.h"
#include "platform/DateTime.h"
#include "rule/CFrameParser.h"
#include "rule/CZelRule.h"
#include "rule/FrameLayout.h"
#include "rule/TaskParamLayout.h"

namespace {

// AFN 0x15 goes to the user-defined frame builder in both MakeReadFrame and MakeWriteFrame.
constexpr int kAfnUserDefined = 0x15;

// Only down to the second: the milliseconds of the QDateTime are dropped.
CDateTime ToDateTime(const QDateTime& t) {
    const QDate d = t.date();
    const QTime h = t.time();
    return CDateTime(d.year(), d.month(), d.day(), h.hour(), h.minute(), h.second());
}

QDateTime ToQDateTime(const CDateTime& t) {
    return QDateTime(QDate(t.GetYear(), t.GetMonth(), t.GetDay()), QTime(t.GetHour(), t.GetMinute(), t.GetSecond()));
}

void AppendDi(bstring& out, std::uint32_t di) {
    // The DI is appended low byte first: 0x04000101 becomes 01 01 00 04.
    for (int i = 0; i < 4; ++i) out += static_cast<std::uint8_t>(di >> (8 * i));
}

bstring Da(int point) {
    return CDA(static_cast<unsigned short>(point), 0).GetData();
}

bstring TimeBytes(const CDateTime& t) {
    // Start and end are each encoded this way and placed back to back in a read unit.
    return CLTime(t, CLTime::TIME_CYMDHM, 1).GetData();
}

// The data-item groups of a terminal group, in grid order (not its file groups or other rows).
std::vector<const CDIPropertyGridProperty*> DIGroups(const CDIPropertyGridProperty* terminal) {
    // Only direct children of the terminal group are looked at. Groups without a read or write AFN
    // are kept here, and callers skip them by AFN. A null terminal gives an empty list.
    std::vector<const CDIPropertyGridProperty*> groups;
    for (int i = 0; terminal != nullptr && i < terminal->GetSubItemsCount(); ++i) {
        const CDIPropertyGridProperty* group = terminal->GetDISubItem(i);
        if (group != nullptr && group->IsGroup() && !group->IsFile()) groups.push_back(group);
    }
    return groups;
}

// Sets the time back to the last multiple of `minutes` in its hour, seconds 0.
void SetBackToMinutes(CDateTime& t, int minutes) {
    // With 15 minutes, 10:47:33 becomes 10:45:00. With 60 the minute is its own remainder, so the
    // time goes back to the full hour.
    t = CDateTime(t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute() - t.GetMinute() % minutes, 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

int CVardekoView::CountDataPoints(CDateTime& start, CDateTime& end, int density) {
    // Equal times give 0 whatever the density, even 0, and an end before the start gives -1. Both
    // cases return before any time is aligned.
    if (start == end) return 0;
    if (end < start) return -1;
    std::int64_t count = 0;
    switch (density) {
        case 1:
            // Minutes are counted from the unaligned times, seconds kept: 10:00:30 to 10:02:10 is
            // 100 seconds, which is one point.
            count = (end.GetSerialSeconds() - start.GetSerialSeconds()) / 60;
            break;
        case 2:
        case 3:
        case 4: {
            // Densities 2, 3 and 4 mean 5, 15 and 30 minutes. At 15 minutes, 10:07 to 10:52
            // becomes 10:00 to 10:45, which is 2700 seconds and three points.
            const int minutes = density == 2 ? 5 : (density == 3 ? 15 : 30);
            SetBackToMinutes(start, minutes);
            SetBackToMinutes(end, minutes);
            count = (end.GetSerialSeconds() - start.GetSerialSeconds()) / (60 * minutes);
            break;
        }
        case 5:
            SetBackToMinutes(start, 60);
            SetBackToMinutes(end, 60);
            count = (end.GetSerialSeconds() - start.GetSerialSeconds()) / 3600;
            break;
        case 6:
            start = CDateTime(start.GetYear(), start.GetMonth(), start.GetDay(), 0, 0, 0);
            end = CDateTime(end.GetYear(), end.GetMonth(), end.GetDay(), 0, 0, 0);
            // Whole days between the two midnights: 23:00 of one day to 01:00 of the next gives 1.
            count = end.GetSerialDay() - start.GetSerialDay();
            break;
        case 7:
            start = CDateTime(start.GetYear(), start.GetMonth(), 1, 0, 0, 0);
            end = CDateTime(end.GetYear(), end.GetMonth(), 1, 0, 0, 0);
            // Month 11 of one year to month 2 of the next gives 12 · 1 + 2 − 11 = 3.
            count = 12 * (end.GetYear() - start.GetYear()) + end.GetMonth() - start.GetMonth();
            break;
        // Density 0 and any index above 7 return -1 and leave both times unaligned.
        default:
            return -1;
    }
    // A minute count over a long span can exceed the range of int, so it is capped at INT_MAX.
    return static_cast<int>(std::min<std::int64_t>(count, INT_MAX));
}

// AFNs are taken in the order they first appear among the groups, and each gets one request
// holding every DI read with it.
std::vector<CVardekoView::SReadRequest> CVardekoView::BuildReadRequests(const CDIPropertyGridProperty* terminal,
                                                                        const std::vector<int>& points,
                                                                        const CDateTime& start, const CDateTime& end,
                                                                        int density, int dataPoints,
                                                                        bool& timeError) const {
    std::vector<SReadRequest> requests;
    CDataSetManager* manager = DataSetManager();
    const std::vector<const CDIPropertyGridProperty*> groups = DIGroups(terminal);
    std::vector<int> done;
    for (const CDIPropertyGridProperty* first : groups) {
        const int afn = first->GetReadAfn();
        // Groups without a read AFN are skipped, and an AFN already handled is not built again.
        if (afn == -1 || std::find(done.begin(), done.end(), afn) != done.end()) continue;
        done.push_back(afn);
        // One frame for every DI read with this AFN, in grid order without repeats.
        std::vector<std::uint32_t> dis;
        for (const CDIPropertyGridProperty* group : groups) {
            const auto di = static_cast<std::uint32_t>(group->GetData());
            if (group->GetReadAfn() == afn && std::find(dis.begin(), dis.end(), di) == dis.end()) dis.push_back(di);
        }
        // The AFN is marked done before this check. A history read with too few points is
        // therefore skipped once and sets timeError, while the other AFNs are still built.
        if (afn == ZelFrame::kAfnReadHistory && dataPoints < 1) {
            timeError = true;
            continue;
        }
        bstring after;  // what follows DA and DI in each unit
        // History and task reads carry start, end and the density index as one byte. Event and
        // alarm reads carry start and end. Any other AFN carries nothing after DA and DI.
        switch (afn) {
            case ZelFrame::kAfnReadHistory:
            case ZelFrame::kAfnReadTask:
                after = TimeBytes(start) + TimeBytes(end);
                after += static_cast<std::uint8_t>(density);
                break;
            case ZelFrame::kAfnReadEvent:
            case ZelFrame::kAfnReadAlarm:
                after = TimeBytes(start) + TimeBytes(end);
                break;
            default:
                break;
        }
        SReadRequest request;
        request.afn = afn;
        // Units run point by point, and within a point by DI in grid order: points 1 and 2 with
        // DIs A and B give 1A, 1B, 2A, 2B.
        for (int point : points) {
            const bstring da = Da(point);
            for (std::uint32_t di : dis) {
                request.units += da;
                AppendDi(request.units, di);
                request.units += after;
                // Task data of a task whose layout is not known yet: its parameter is read first.
                const std::uint32_t task = TaskParamLayout::TaskNumber(di);
                // A task-parameter unit is the same DA and DI without the times. It is gathered
                // only for task-data reads of a task number other than 0 for which
                // NeedToCallTaskParam returns non-zero.
                if (afn == ZelFrame::kAfnReadTask && task != 0 && manager != nullptr &&
                    manager->m_taskParam.NeedToCallTaskParam(task) != 0) {
                    request.taskParamUnits += da;
                    AppendDi(request.taskParamUnits, di);
                }
            }
        }
        // With no points there are no units, and no request is kept.
        if (!request.units.empty()) requests.push_back(std::move(request));
    }
    return requests;
}

bstring CVardekoView::MakeReadFrame(CClientContext* ctx, int afn, const bstring& units) {
    // An AFN outside one byte gives an empty frame. AFNs without their own builder go through
    // MakeGetDataFrame with the AFN as that byte.
    if (afn < 0 || afn > 0xFF) return {};
    switch (afn) {
        case ZelFrame::kAfnReadParam:
            return m_pRule->MakeGetParamerFrame(ctx, units, 0);
        case ZelFrame::kAfnReadCurrent:
            return m_pRule->MakeGetCurrentDataFrame(ctx, units, 0);
        case ZelFrame::kAfnReadHistory:
            return m_pRule->MakeGetHisDataFrame(ctx, units, 0);
        case ZelFrame::kAfnReadEvent:
            return m_pRule->MakeGetEventDataFrame(ctx, units, 0);
        case ZelFrame::kAfnReadTask:
            return m_pRule->MakeGetTaskDataFrame(ctx, units, 0);
        case ZelFrame::kAfnReadAlarm:
            return m_pRule->MakeGetAlarmDataFrame(ctx, units, 0);
        case kAfnUserDefined:
            return m_pRule->MakeUserDefinedFrame(ctx, units, 0);
        default:
            return m_pRule->MakeGetDataFrame(ctx, static_cast<unsigned char>(afn), units, 0);
    }
}

void CVardekoView::OnParamerRead() {
    if (m_pRule == nullptr) return;
    CDateTime start = ToDateTime(m_pStartTime->dateTime());
    CDateTime end = ToDateTime(m_pEndTime->dateTime());
    const int density = m_pDensity->currentIndex();
    // The count is made before any terminal is looked at. The times it aligned are written back
    // into both edits, so the toolbar shows the times that are sent.
    const int dataPoints = CountDataPoints(start, end, density);
    DataSetManager()->m_iDataPoints = dataPoints;
    m_pStartTime->setDateTime(ToQDateTime(start));
    m_pEndTime->setDateTime(ToQDateTime(end));

    const std::vector<tstring> keys = TargetKeys(1);
    if (keys.empty()) {
        App::MessageBox(this, QStringLiteral("终端没有连接！"));
        return;
    }
    for (const tstring& key : keys) {
        // A first look at the link: a terminal without one gets a message, and the loop goes on
        // with the next terminal.
        if (!WithLink(key, [](CClientContext*) {})) {
            App::MessageBox(this, QStringLiteral("终端未连接！"));
            continue;
        }
        const CDIPropertyGridProperty* terminal = WorkbenchGrid::FindTerminalGroup(m_pGrid, App::FromTString(key));
        // Unlike a missing link, a terminal without a group, points or data-item groups ends the
        // whole command, and the terminals after it get nothing.
        if (terminal == nullptr) {
            App::MessageBox(this, QStringLiteral("请选择数据项！"));
            return;
        }
        const std::vector<int> points = MeasuringPoints();
        if (points.empty()) {
            App::MessageBox(this, QStringLiteral("请选择测量点！"));
            return;
        }
        if (DIGroups(terminal).empty()) {
            App::MessageBox(this, QStringLiteral("请选择数据项！"));
            return;
        }
        bool timeError = false;
        const std::vector<SReadRequest> requests =
            BuildReadRequests(terminal, points, start, end, density, dataPoints, timeError);
        if (timeError) {
            App::MessageBox(this, QStringLiteral("时间选择错误（当前选择的时间段小于一个密度周期）"));
            return;
        }
        // Counts frames sent plus task reads handed to SendTaskDataLater. A frame that comes back
        // empty is not counted, and a terminal for which nothing counts ends the command.
        int built = 0;
        // All frames of one terminal are built and sent under a single lock of its link.
        const bool live = WithLink(key, [&](CClientContext* ctx) {
            for (const SReadRequest& request : requests) {
                // A task read with parameter units is not sent now at all; both of its frames go
                // out later.
                if (request.afn == ZelFrame::kAfnReadTask && !request.taskParamUnits.empty()) {
                    SendTaskDataLater(key, request.taskParamUnits, request.units);
                    ++built;
                    continue;
                }
                const bstring frame = MakeReadFrame(ctx, request.afn, request.units);
                if (frame.empty()) continue;
                ++built;
                m_pServer->SendData(ctx, frame);
            }
        });
        if (!live) {
            App::MessageBox(this, QStringLiteral("终端未连接！"));
            continue;
        }
        if (built == 0) {
            App::MessageBox(this, QStringLiteral("数据错误！"));
            return;
        }
    }
}

// The key and units are copied into the timer's function because it runs after this call returns.
// The timer has the view as its context, so it does not run once the view is gone.
void CVardekoView::SendTaskDataLater(const tstring& key, const bstring& paramUnits, const bstring& taskUnits) {
    // The terminal gets a moment for the frames sent before; the UI goes on meanwhile.
    QTimer::singleShot(1000, this, [this, key, paramUnits, taskUnits] {
        // The link is looked up again by key when the timer fires; a terminal that has gone by
        // then leaves only a trace line.
        const bool live = WithLink(key, [&](CClientContext* ctx) {
            // The parameter read goes through the rule engine first, then the task-data frame is
            // built from the units saved at the read command.
            m_pRule->OnCallTaskParam(ctx, paramUnits);
            const bstring frame = m_pRule->MakeGetTaskDataFrame(ctx, taskUnits, 0);
            if (!frame.empty()) m_pServer->SendData(ctx, frame);
        });
        if (!live) TraceAt("SendTaskDataLater", __LINE__, QStringLiteral("没找到终端%1").arg(App::FromTString(key)));
    });
}

// ---------------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------------

bool CVardekoView::BuildWriteUnits(const CDIPropertyGridProperty* terminal,
                                   std::vector<std::pair<int, bstring>>& out) const {
    struct SPoint {
        int point;
        std::uint32_t di;
        const CDIPropertyGridProperty* node;
        const CDataSetItemVector* set;
    };
    const std::vector<const CDIPropertyGridProperty*> groups = DIGroups(terminal);
    std::vector<int> done;
    for (const CDIPropertyGridProperty* first : groups) {
        const int afn = first->GetWriteAfn();
        if (afn == -1 || std::find(done.begin(), done.end(), afn) != done.end()) continue;
        done.push_back(afn);
        // Every (point, DI) of the groups written with this AFN, by point and within it by DI.
        std::vector<SPoint> points;
        for (const CDIPropertyGridProperty* group : groups) {
            if (group->GetWriteAfn() != afn) continue;
            for (int i = 0; i < group->GetSubItemsCount(); ++i) {
                const CDIPropertyGridProperty* node = group->GetDISubItem(i);
                if (!IsPointNode(node)) continue;
                // The point number is the node's key minus PointKey(0).
                points.push_back({static_cast<int>(node->GetData() - WorkbenchGrid::PointKey(0)),
                                  static_cast<std::uint32_t>(group->GetData()), node, group->GetDataSet()});
            }
        }
        // Entries are sorted by point and within a point by DI value, unlike reads, which keep
        // grid order for DIs. The sort is stable, so unique keeps the first in grid order: two
        // groups of the same DI with point 1 write only the first group's values.
        std::stable_sort(points.begin(), points.end(), [](const SPoint& a, const SPoint& b) {
            return a.point != b.point ? a.point < b.point : a.di < b.di;
        });
        points.erase(std::unique(points.begin(), points.end(),
                                 [](const SPoint& a, const SPoint& b) { return a.point == b.point && a.di == b.di; }),
                     points.end());
        // Each unit is DA, DI and the encoded value.
        bstring units;
        for (const SPoint& p : points) {
            units += Da(p.point);
            AppendDi(units, p.di);
            const DataSetItem* item = p.node->GetDataSetItem();
            bool encoded = false;
            // A point group encodes against its data-item group's catalogue set, which must have
            // items. A point row with a catalogue item encodes that item. A row without one writes
            // its typed bytes.
            if (p.node->IsGroup()) {
                encoded =
                    p.set != nullptr && !p.set->m_vecItems.empty() && m_pItemWalk->EncodeItems(p.node, *p.set, units);
            } else if (item != nullptr) {
                encoded = m_pItemWalk->EncodeItem(p.node, *item, units);
            } else {
                // A raw row: the bytes as typed; nothing typed is nothing to write.
                encoded = !p.node->GetValue().trimmed().isEmpty() && m_pItemWalk->EncodeValue(p.node, units);
            }
            // The first value that fails ends the build with false; whatever earlier AFNs put in
            // out is then left to the caller, which writes nothing.
            if (!encoded) return false;
        }
        // An AFN whose groups have no point nodes gives no entry.
        if (!units.empty()) out.emplace_back(afn, std::move(units));
    }
    return true;
}

bstring CVardekoView::MakeWriteFrame(CClientContext* ctx, int afn, const bstring& units) {
    // The same one-byte rule as for reads applies; only the param, relay and user-defined AFNs
    // have their own builders.
    if (afn < 0 || afn > 0xFF) return {};
    switch (afn) {
        case ZelFrame::kAfnWriteParam:
            return m_pRule->MakeSetParamerFrame(ctx, units, 0);
        case ZelFrame::kAfnRelay:
            return m_pRule->MakeSetZhongJiFrame(ctx, units, 0);
        case kAfnUserDefined:
            return m_pRule->MakeUserDefinedFrame(ctx, units, 0);
        default:
            return m_pRule->MakeGetDataFrame(ctx, static_cast<unsigned char>(afn), units, 0);
    }
}

void CVardekoView::OnParamerWrite() {
    if (m_pRule == nullptr) return;
    // A value still being edited counts: the edit is committed (and checked) first.
    m_pGrid->setFocus();
    m_pGrid->EndEditItem(true);

    const std::vector<tstring> keys = TargetKeys(1);
    if (keys.empty()) {
        App::MessageBox(this, QStringLiteral("终端没有连接！"));
        return;
    }
    for (const tstring& key : keys) {
        if (!WithLink(key, [](CClientContext*) {})) {
            App::MessageBox(this, QStringLiteral("终端未连接！"));
            continue;
        }
        const CDIPropertyGridProperty* terminal = WorkbenchGrid::FindTerminalGroup(m_pGrid, App::FromTString(key));
        if (terminal == nullptr) {
            App::MessageBox(this, QStringLiteral("未选择任何数据项！"));
            return;
        }
        if (DIGroups(terminal).empty()) {
            App::MessageBox(this, QStringLiteral("请选择数据项！"));
            return;
        }
        // All or nothing for a terminal: a value that does not encode stops its whole write.
        std::vector<std::pair<int, bstring>> units;
        if (!BuildWriteUnits(terminal, units) || units.empty()) {
            App::MessageBox(this, QStringLiteral("数据无效，或数据只读！"));
            return;
        }
        std::vector<bstring> frames;
        // Every frame is built before any is sent, so a single empty frame means none of this
        // terminal's frames goes out.
        const bool live = WithLink(key, [&](CClientContext* ctx) {
            for (const auto& [afn, data] : units) frames.push_back(MakeWriteFrame(ctx, afn, data));
            if (std::any_of(frames.begin(), frames.end(), [](const bstring& f) { return f.empty(); })) return;
            for (const bstring& frame : frames) m_pServer->SendData(ctx, frame);
        });
        if (!live) {
            App::MessageBox(this, QStringLiteral("终端未连接！"));
            continue;
        }
        // The check is repeated outside the lock to tell the user, and it ends the command for the
        // remaining terminals.
        if (std::any_of(frames.begin(), frames.end(), [](const bstring& f) { return f.empty(); })) {
            App::MessageBox(this, QStringLiteral("数据无效，或数据只读！"));
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// A typed frame
// ---------------------------------------------------------------------------------------------

void CVardekoView::OnPacketSend() {
    m_pGrid->setFocus();
    m_pGrid->EndEditItem(true);
    // This message is shown for text that does not parse or does not give a frame; empty text gets
    // a shorter one.
    const QString invalid = QStringLiteral("输入报文无效，仅支持完整报文或仅缺校验和，报文尾报文");
    QString text = m_pPacketEdit->text();
    if (text.trimmed().isEmpty()) {
        App::MessageBox(this, QStringLiteral("仅支持完整报文或仅缺校验和，报文尾报文"));
        return;
    }
    bstring frame;
    // The typed text is read as hex; text that does not read ends with the message.
    if (!App::ReadTypedHex(text, frame)) {
        App::MessageBox(this, invalid);
        return;
    }
    // The whole frame test first: the completion below trusts the repeated length, so a frame whose
    // two lengths disagree must not reach it as if only its checksum were missing.
    if (CFrameParser::CheckFrameValid(frame) == 0) frame = CFrameParser::GetCompleteFrame(frame);
    if (frame.empty()) {
        App::MessageBox(this, invalid);
        return;
    }
    const std::vector<tstring> keys = TargetKeys(1);
    if (keys.empty()) {
        App::MessageBox(this, QStringLiteral("终端没有连接或未选择！"));
        return;
    }
    for (const tstring& key : keys) {
        STarget target;
        // A terminal without a live link ends the command for every terminal that follows.
        if (!FindTarget(key, target)) {
            App::MessageBox(this, QStringLiteral("终端未连接！"));
            return;
        }
        // The terminal's group is made if missing, so the sent frame has a row to show in. The row
        // is keyed kSentFrameKey, so it cannot clash with a DI, point or position.
        CDIPropertyGridProperty* terminal = AddTerminalPropGroup(key, target.name, target.ip);
        m_pItemWalk->AddValueRow(terminal, kSentFrameKey, QStringLiteral("发送报文"), CItemWalk::Hex(frame), QString(),
                                 nullptr, -1, false);
        // The same bytes go to every ticked terminal. The row is added even if the link goes
        // between FindTarget and this send.
        WithLink(key, [&](CClientContext* ctx) { m_pServer->SendData(ctx, frame); });
    }
}
