/*
 * Runs the protocol rule for every link: it keeps the station settings as an immutable snapshot
 * swapped under m_settingsLock, builds request and confirmation frames with CFrameBuilder, cuts a
 * link's receive and send buffers into frames, and reports link events to the registered windows
 * with PostMessage. Received frames go through OnRecv, which names the link, handles login and
 * hands the frames of a logged-in link to LoginedDataHandel. OnTick probes silent links and steps
 * the link's task vector. Three locks take part: the link's recursive lock around its buffers and
 * state, the task list's lock around task objects, and the settings lock. A task's frame is sent
 * only after the task lock has been let go.
 */
#include "rule/CZelRule.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "codec/CBaseDataType.h"
#include "link/CLinkHost.h"
#include "platform/Home.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "platform/TraceLog.h"
#include "rule/CFrameBuilder.h"
#include "rule/CFrameParser.h"
#include "rule/ZelProtocol.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

using namespace ZelFrame;

WPARAM AsWParam(CClientContext* ctx) {
    return reinterpret_cast<WPARAM>(ctx);
}

// Sums of a byte range modulo 256 in constant time: prefix sums from `base`, extended only as far
// as a candidate frame needs, so that the splitter stays linear however often it resynchronises.
class CPrefixSums {
public:
    // m_sums[k] holds the sum, modulo 256, of the k bytes starting at `base`, beginning with the
    // empty sum 0. Because it keeps a reference, the buffer must not change while this object is
    // in use, which is why the splitter compacts only after its loop.
    CPrefixSums(const bstring& bytes, std::size_t base) : m_bytes(bytes), m_base(base) { m_sums.push_back(0); }
    // Sum of [begin, end), with begin >= base and end no larger than the buffer's size. Example:
    // the bytes 10 20 30 from base 0 give the sums 0 10 30 60, so Sum(1, 3) = 60 - 10 = 50. The
    // uint8 subtraction stays right after the sums have wrapped past 255.
    std::uint8_t Sum(std::size_t begin, std::size_t end) {
        while (m_base + m_sums.size() - 1 < end)
            m_sums.push_back(static_cast<std::uint8_t>(m_sums.back() + m_bytes[m_base + m_sums.size() - 1]));
        return static_cast<std::uint8_t>(m_sums[end - m_base] - m_sums[begin - m_base]);
    }

private:
    const bstring& m_bytes;
    std::size_t m_base;
    std::vector<std::uint8_t> m_sums;
};

// One splitter step at `pos` without moving bytes: the caller compacts the buffer once.
//  1. skip to the first 0x68;  2. fewer than 6 bytes: wait;  3. byte 5 must be 0x68 (the layout
//  demands it, so a stretch whose length fields agree by chance cannot hold the link);
//  4. the two lengths must agree;  5. fewer than L + 8 bytes: wait;  6. checksum and end byte;
//  7. cut. A failed test drops the first byte and resynchronises on the next 0x68.
int SplitStep(const bstring& buffer, std::size_t& pos, CPrefixSums& sums, bstring* frame) {
    const std::size_t size = buffer.size();
    while (pos < size && buffer[pos] != ZelFrame::kStart) ++pos;
    // Bytes skipped before the first 0x68 count as consumed even on kNeedMore, so the caller's
    // Compact drops them while keeping a partial header.
    if (size - pos < ZelFrame::kHeadLen) return CZelRule::kNeedMore;
    if (buffer[pos + 5] != ZelFrame::kStart) {
        ++pos;
        return CZelRule::kByteDropped;
    }
    // Both length fields are 16 bits, low byte first. A frame is 6 header bytes, L user bytes, the
    // checksum and the end byte, which makes L + 8. Example: L = 12 needs 20 bytes, with the
    // checksum at pos + 18 and the end byte at pos + 19.
    const std::size_t len1 = buffer[pos + 1] | (buffer[pos + 2] << 8);
    const std::size_t len2 = buffer[pos + 3] | (buffer[pos + 4] << 8);
    if (len1 != len2) {
        ++pos;
        return CZelRule::kByteDropped;
    }
    if (size - pos < len1 + 8) return CZelRule::kNeedMore;
    // The end byte is tested first, and the sum, which extends the prefix table, runs only when
    // that byte matches.
    if (buffer[pos + 7 + len1] != ZelFrame::kEnd || sums.Sum(pos + 6, pos + 6 + len1) != buffer[pos + 6 + len1]) {
        ++pos;
        return CZelRule::kByteDropped;
    }
    if (frame != nullptr)
        frame->assign(buffer.begin() + static_cast<std::ptrdiff_t>(pos),
                      buffer.begin() + static_cast<std::ptrdiff_t>(pos + len1 + 8));
    pos += len1 + 8;
    return CZelRule::kFrameCut;
}

// `consumed` can reach the whole buffer after its last complete frame, and the buffer is then
// cleared instead of erased.
void Compact(bstring& buffer, std::size_t consumed) {
    if (consumed == 0) return;
    if (consumed >= buffer.size()) {
        buffer.clear();
        return;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(consumed));
}

}  // namespace

// Starts from default settings with a current time label, so the frame builders have a snapshot
// before ReadSettings runs. The task list gets the rule's clock pointer, and SetClock later
// replaces both together.
CZelRule::CZelRule() {
    SZelSettings defaults;
    defaults.tpTime = SZelSettings::CurrentTimeLabel();
    m_pSettings = std::make_shared<const SZelSettings>(std::move(defaults));
    m_taskList.SetClock(m_pClock);
}

CZelRule::~CZelRule() = default;

// ======================================================================================
// Settings and clock
// ======================================================================================

int CZelRule::InitRule(HWND terminalList, HWND output, HWND alarm, HWND task, int catalogueOption) {
    // Start-up, before any link: the rule lock keeps two starts apart; no link path takes it.
    Guard guard(m_lock);
    m_terminalListWnd = terminalList;
    m_outputWnd = output;
    m_alarmWnd = alarm;
    m_taskWnd = task;
    m_dataSetManager.LoadDataListSet(catalogueOption);
    // The trace log has the record either way; a missing task file only means no tasks, so a
    // program that shows its traces on standard error keeps it off there.
    if (m_taskList.LoadTask() == 0) {
        const tstring message = L"加载task.xml失败，请检查task.xml文件是否非法";
        if (CTaskList::TaskFileExists())
            WriteRunLogText(message);
        else
            WriteRunLogNotice(message);
    }
    // Settings are read last, after the catalogue and the task list. The answer is 1 whatever the
    // loads reported.
    ReadSettings();
    return 1;
}

void CZelRule::SetClock(CEngineClock& clock) {
    m_pClock = &clock;
    m_taskList.SetClock(&clock);
}

// Readers get a shared snapshot that stays whole and unchanged for as long as they hold it, even
// if SetSettings or a setter replaces the current one in the meantime.
std::shared_ptr<const SZelSettings> CZelRule::Settings() const {
    std::lock_guard<std::mutex> guard(m_settingsLock);
    return m_pSettings;
}

void CZelRule::SetSettings(const SZelSettings& settings) {
    // The snapshot is built outside the lock, so the lock covers only the pointer swap.
    auto fresh = std::make_shared<const SZelSettings>(settings);
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        m_pSettings = std::move(fresh);
    }
    // checkLink is mirrored into an atomic that OnTick reads on every tick without the settings
    // lock, and the link host gets the mark IP directly. The single-field setters below go through
    // ChangeSettings and update neither of them.
    m_iCheckLink = settings.checkLink;
    if (CLinkHost* host = m_pLinkHost) host->SetMarkIP(settings.markIp);
}

SZelSettings CZelRule::GetSettings() const {
    return *Settings();
}

template <typename Change>
void CZelRule::ChangeSettings(Change change) {
    std::lock_guard<std::mutex> guard(m_settingsLock);
    // Copy, change and replace happen in one lock hold, so two setters running together each see
    // the other's result and neither change is lost.
    SZelSettings copy = *m_pSettings;
    change(copy);
    m_pSettings = std::make_shared<const SZelSettings>(std::move(copy));
}

void CZelRule::ReadSettings() {
    const tstring path = GetSettingsPath();
    // A stat that fails leaves the stamp at its defaults, so in RefreshSettings a missing file
    // compares equal to a file that was also missing before.
    struct stat info {};
    SFileStamp stamp;
    if (::stat(ToPath(path).c_str(), &info) == 0) {
        // The modification time in nanoseconds, together with the size and inode, tells an edited
        // or replaced file apart from the one read last.
        stamp.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        stamp.size = static_cast<std::int64_t>(info.st_size);
        stamp.inode = static_cast<std::uint64_t>(info.st_ino);
    }
    SetSettings(SZelSettings::Read(path, *Settings()));
    // The stamp is stored only after the new settings have been applied.
    std::lock_guard<std::mutex> guard(m_settingsLock);
    m_settingsFile = stamp;
}

// Answers 0 when the file's stamp equals the one taken at the last read, and 1 after reading the
// file again. Example: saving the file changes its modification time, so the next call reads it
// and answers 1, and the call after that answers 0.
int CZelRule::RefreshSettings() {
    struct stat info {};
    SFileStamp stamp;
    if (::stat(ToPath(GetSettingsPath()).c_str(), &info) == 0) {
        stamp.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        stamp.size = static_cast<std::int64_t>(info.st_size);
        stamp.inode = static_cast<std::uint64_t>(info.st_ino);
    }
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        // The lock is let go before ReadSettings, which takes it again itself.
        if (stamp == m_settingsFile) return 0;
    }
    ReadSettings();
    return 1;
}

void CZelRule::SetDataShowWnd(HWND wnd) {
    m_dataShowWnd = wnd;
}

// Each setter replaces the snapshot through ChangeSettings. Frames built afterwards pick up the
// new value, and frames already built keep the old one.
void CZelRule::SetStationAddr(unsigned char value) {
    ChangeSettings([&](SZelSettings& s) { s.stationAddr = value; });
}
void CZelRule::SetTPV(int value) {
    ChangeSettings([&](SZelSettings& s) { s.tpv = value; });
}
void CZelRule::SetTpType(int value) {
    ChangeSettings([&](SZelSettings& s) { s.tpType = value; });
}
void CZelRule::SetTPTime(bstring value) {
    ChangeSettings([&](SZelSettings& s) { s.tpTime = std::move(value); });
}
void CZelRule::SetTPTDelay(unsigned char value) {
    ChangeSettings([&](SZelSettings& s) { s.tpDelay = value; });
}
void CZelRule::SetPwd(bstring value) {
    ChangeSettings([&](SZelSettings& s) { s.pwd = std::move(value); });
}
void CZelRule::SetFCV(int value) {
    ChangeSettings([&](SZelSettings& s) { s.fcv = value; });
}
void CZelRule::SetTCPClientLogin(int value) {
    ChangeSettings([&](SZelSettings& s) { s.tcpClientLogin = value; });
}
void CZelRule::SetAreaCode(unsigned long value) {
    ChangeSettings([&](SZelSettings& s) { s.areaCode = static_cast<std::uint32_t>(value); });
}
void CZelRule::SetLoginConfirmType(int value) {
    ChangeSettings([&](SZelSettings& s) { s.loginConfirmType = value; });
}
void CZelRule::SetHeartBeatConfirmType(int value) {
    ChangeSettings([&](SZelSettings& s) { s.heartBeatConfirmType = value; });
}
void CZelRule::SetTaskConfirmType(int value) {
    ChangeSettings([&](SZelSettings& s) { s.taskConfirmType = value; });
}
void CZelRule::SetAlarmConfirmType(int value) {
    ChangeSettings([&](SZelSettings& s) { s.alarmConfirmType = value; });
}

// Runs before every frame is built, so the link carries the station address and FCV of the current
// snapshot.
void CZelRule::SetClientData(CClientContext* ctx) {
    const auto settings = Settings();
    ctx->SetStationID(settings->stationAddr);
    ctx->SetFcv(settings->fcv);
}

// ======================================================================================
// Frame builders
// ======================================================================================

bstring CZelRule::MakeConfirmFrame(CClientContext* ctx, unsigned char fn, unsigned char afn, int receivedPrm,
                                   unsigned char msa, unsigned char result) {
    // A null link gives an empty frame, which SendFrame and OnCallTaskParam treat as nothing to
    // send.
    if (ctx == nullptr) return bstring();
    SetClientData(ctx);
    // The unit is the fixed confirmation unit followed by one result byte.
    bstring unit = kConfirmUnit;
    unit += result;
    CFrameBuilder builder;
    // The direction bit is the opposite of the received one: a received non-zero prm is answered
    // with 0 and a received 0 with 1. The confirmation carries back the received frame's MSA.
    builder.Prepare(ctx, fn, afn, receivedPrm ? 0 : 1, unit, false);
    builder.SetMsa(msa, false);
    return builder.Build();
}

bstring CZelRule::MakeRequest(CClientContext* ctx, unsigned char fn, unsigned char afn, const bstring& data,
                              unsigned char msa) {
    if (ctx == nullptr) return bstring();
    SetClientData(ctx);
    CFrameBuilder builder;
    // Requests always carry prm 1, and the MSA is set only when it is non-zero.
    builder.Prepare(ctx, fn, afn, 1, data, true);
    if (msa != 0) builder.SetMsa(msa, true);
    return builder.GetFrame();
}

bstring CZelRule::MakeGetParamerFrame(CClientContext* ctx, bstring data, unsigned char msa) {
    return MakeRequest(ctx, kFunRequestClass2, kAfnReadParam, data, msa);
}

bstring CZelRule::MakeGetTaskParamFrame(CClientContext* ctx, bstring data) {
    return MakeRequest(ctx, kFunRequestClass2, kAfnReadParam, data, kMsaTaskParam);
}

bstring CZelRule::MakeGetCurrentTimeFrame(CClientContext* ctx) {
    return MakeRequest(ctx, kFunRequestClass2, kAfnReadParam, kClockUnit, kMsaSelf);
}

bstring CZelRule::MakeSetParamerFrame(CClientContext* ctx, bstring data, unsigned char msa) {
    if (ctx == nullptr) return bstring();
    SetClientData(ctx);
    CFrameBuilder builder;
    builder.Prepare(ctx, kFunRequestClass1, kAfnWriteParam, 1, data, false);
    // One record for the whole frame: the password and the time label belong together.
    const auto settings = Settings();
    // A tpv of 1 adds a time label: a tpType of 1 takes the current time and any other value takes
    // the configured tpTime, with the delay byte appended either way. The password is added in
    // every case.
    if (settings->tpv == 1) {
        bstring tp = settings->tpType == 1 ? SZelSettings::CurrentTimeLabel() : settings->tpTime;
        tp += settings->tpDelay;
        builder.SetTp(tp, false);
    }
    if (msa != 0) builder.SetMsa(msa, false);
    builder.SetPw(settings->pwd, false);
    return builder.Build();
}

bstring CZelRule::MakeSetZhongJiFrame(CClientContext* ctx, bstring data, unsigned char msa) {
    return MakeRequest(ctx, kFunRequestClass2, kAfnRelay, data, msa);
}

bstring CZelRule::MakeUserDefinedFrame(CClientContext* ctx, bstring data, unsigned char msa) {
    return MakeRequest(ctx, kFunRequestClass2, kAfnUserDefined, data, msa);
}

bstring CZelRule::MakeGetDataFrame(CClientContext* ctx, unsigned char afn, bstring data, unsigned char msa) {
    return MakeRequest(ctx, kFunRequestClass2, afn, data, msa);
}

bstring CZelRule::MakeGetCurrentDataFrame(CClientContext* ctx, bstring data, unsigned char msa) {
    return MakeRequest(ctx, kFunRequestClass2, kAfnReadCurrent, data, msa);
}

bstring CZelRule::MakeGetHisDataFrame(CClientContext* ctx, bstring data, unsigned char msa) {
    return MakeRequest(ctx, kFunRequestClass2, kAfnReadHistory, data, msa);
}

bstring CZelRule::MakeGetEventDataFrame(CClientContext* ctx, bstring data, unsigned char msa) {
    return MakeRequest(ctx, kFunRequestClass2, kAfnReadEvent, data, msa);
}

bstring CZelRule::MakeGetTaskDataFrame(CClientContext* ctx, bstring data, unsigned char msa) {
    return MakeRequest(ctx, kFunRequestClass2, kAfnReadTask, data, msa);
}

bstring CZelRule::MakeGetAlarmDataFrame(CClientContext* ctx, bstring data, unsigned char msa) {
    return MakeRequest(ctx, kFunRequestClass2, kAfnReadAlarm, data, msa);
}

// Answers -1 when there is no link host or no frame, and otherwise the host's answer to SendData.
int CZelRule::OnCallTaskParam(CClientContext* ctx, bstring data) {
    const bstring frame = MakeGetTaskParamFrame(ctx, std::move(data));
    if (m_pLinkHost == nullptr || frame.empty()) return -1;
    return m_pLinkHost->SendData(ctx, frame);
}

void CZelRule::SendFrame(CClientContext* ctx, const bstring& frame) {
    if (m_pLinkHost != nullptr && !frame.empty()) m_pLinkHost->SendData(ctx, frame);
}

// ======================================================================================
// Stream splitter
// ======================================================================================

int CZelRule::ParseFrame(bstring& buffer, bstring& frame) {
    // Takes one step only. A call can drop a single byte and answer kByteDropped, so a caller
    // loops until it gets kNeedMore or kFrameCut.
    std::size_t pos = 0;
    CPrefixSums sums(buffer, 0);
    const int code = SplitStep(buffer, pos, sums, &frame);
    Compact(buffer, pos);
    return code;
}

int CZelRule::SplitFrames(bstring& buffer, bstrings& frames) {
    std::size_t pos = 0;
    CPrefixSums sums(buffer, 0);
    int cut = 0;
    // Every answer except kNeedMore moves pos forward, a cut frame by its length and a dropped
    // byte by one, so the loop ends. All frames found in one pass share one prefix table and one
    // compaction.
    while (pos < buffer.size()) {
        bstring frame;
        const int code = SplitStep(buffer, pos, sums, &frame);
        if (code == kNeedMore) break;
        if (code == kFrameCut) {
            frames.push_back(std::move(frame));
            cut = 1;
        }
    }
    Compact(buffer, pos);
    // Answers 1 when at least one frame was appended and 0 otherwise; frames already in `frames`
    // are kept.
    return cut;
}

int CZelRule::ParseRecvData(CClientContext* ctx, bstrings& frames) {
    if (ctx == nullptr) return 0;
    // The link's lock keeps the buffer from changing while it is being cut.
    Guard guard(ctx->GetLock());
    return SplitFrames(ctx->GetCurrentRecvDataBuffer(), frames);
}

int CZelRule::ParseSendData(CClientContext* ctx, bstrings& frames) {
    if (ctx == nullptr) return 0;
    Guard guard(ctx->GetLock());
    return SplitFrames(ctx->GetHasSentDataBuffer(), frames);
}

// ======================================================================================
// Link management
// ======================================================================================

void CZelRule::CopyTasksForLink(CClientContext* ctx) {
    // Tasks filed under the bare identity are copied into the link's own vector as well: once
    // that vector exists (any "all" task creates it) the tick looks nowhere else.
    m_taskList.CopyTask(ctx->GetClientIDIP(), ctx->GetClientID());
}

// Only ConfirmYes logs the link in. ConfirmNo sends a denial without logging it in, and any other
// policy sends nothing. The window messages and the task copy happen only when both windows are
// set.
void CZelRule::OnLogin(CClientContext* ctx, CFrameParser& parser) {
    Guard ctxGuard(ctx->GetLock());
    const int policy = Settings()->loginConfirmType;
    if (policy == ConfirmYes) {
        ctx->SetLogin(1);
        SendFrame(
            ctx, MakeConfirmFrame(ctx, kFunLinkStatus, kAfnConfirm, parser.m_ctrl.prm, parser.m_msa, kResultConfirmed));
        if (BothWindowsSet()) {
            PostMessage(m_terminalListWnd, WM_CLIENT_LOGIN, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
            PostMessage(m_outputWnd, WM_CLIENT_LOGIN, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
            CopyTasksForLink(ctx);
        }
    } else if (policy == ConfirmNo) {
        SendFrame(ctx,
                  MakeConfirmFrame(ctx, kFunLinkStatus, kAfnConfirm, parser.m_ctrl.prm, parser.m_msa, kResultDenied));
    }
}

// Unlike OnLogin, this takes no link lock. The output window hears of a heartbeat only when it is
// confirmed.
void CZelRule::OnHearBeat(CClientContext* ctx, CFrameParser& parser) {
    const int policy = Settings()->heartBeatConfirmType;
    if (policy == ConfirmYes) {
        SendFrame(
            ctx, MakeConfirmFrame(ctx, kFunLinkStatus, kAfnConfirm, parser.m_ctrl.prm, parser.m_msa, kResultConfirmed));
        PostMessage(m_outputWnd, WM_CLIENT_HEARDBEAT, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
    } else if (policy == ConfirmNo) {
        SendFrame(ctx,
                  MakeConfirmFrame(ctx, kFunLinkStatus, kAfnConfirm, parser.m_ctrl.prm, parser.m_msa, kResultDenied));
    }
}

// The result byte sent is the value passed in, and LoginedDataHandel passes the confirm policy
// itself.
void CZelRule::OnConfirm(CClientContext* ctx, CFrameParser& parser, int result) {
    SendFrame(ctx, MakeConfirmFrame(ctx, kFunUserData, kAfnConfirm, parser.m_ctrl.prm, parser.m_msa,
                                    static_cast<unsigned char>(result)));
}

void CZelRule::OnConnect(CClientContext* ctx) {
    if (ctx == nullptr) return;
    Guard ctxGuard(ctx->GetLock());
    const auto settings = Settings();
    ctx->SetNeedLogin(settings->tcpClientLogin);
    // Links that cannot or need not log in are named at once: a serial line by its port number,
    // an outgoing link by the configured area code; the terminal part names every terminal.
    const int kind = ctx->linkKind;
    // Example: a serial link on port 3 is named CAddrType(3, kTerminalAll), while an outgoing UDP
    // link takes the configured area code. From here on such links count as logged in, so OnRecv
    // hands their frames straight to LoginedDataHandel.
    if (kind == kLinkSerial || kind == kLinkUdpOut || (kind == kLinkTcpOut && ctx->NeedLogin() == 0)) {
        const unsigned long area = kind == kLinkSerial ? static_cast<unsigned long>(ctx->GetComPortNumber())
                                                       : static_cast<unsigned long>(settings->areaCode);
        ctx->SetLogin(1);
        ctx->SetClientID(CAddrType(area, kTerminalAll).GetString());
        CopyTasksForLink(ctx);
    }
    // SetClientData runs for every link kind, whether it was named here or not.
    SetClientData(ctx);
    if (BothWindowsSet()) {
        PostMessage(m_terminalListWnd, WM_CLIENT_CONNECT, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
        PostMessage(m_outputWnd, WM_CLIENT_CONNECT, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
    }
}

// Always answers 0. The login requirement is set only when both windows are registered.
int CZelRule::OnInit(CClientContext* ctx) {
    if (ctx != nullptr && BothWindowsSet()) {
        ctx->SetNeedLogin(Settings()->tcpClientLogin);
        PostMessage(m_terminalListWnd, WM_CLIENT_INIT, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
        PostMessage(m_outputWnd, WM_CLIENT_INIT, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
    }
    return 0;
}

void CZelRule::OnDisconnect(CClientContext* ctx, int flag) {
    // The lock object stays empty when there is no link, so WM_CLIENT_DISCONNECT can still be
    // posted with a null link.
    std::unique_lock<std::recursive_mutex> ctxGuard;
    if (ctx != nullptr) ctxGuard = std::unique_lock<std::recursive_mutex>(ctx->GetLock());
    if (!BothWindowsSet()) return;
    // The parameter is the socket only for flag 1 with a link, and 0 otherwise;
    // TrafficText::DisconnectText picks its text by that parameter.
    const LPARAM param = (flag == 1 && ctx != nullptr) ? static_cast<LPARAM>(ctx->socket) : 0;
    PostMessage(m_terminalListWnd, WM_CLIENT_DISCONNECT, AsWParam(ctx), param);
    PostMessage(m_outputWnd, WM_CLIENT_DISCONNECT, AsWParam(ctx), param);
}

void CZelRule::OnDisconnectAll() {
    if (!BothWindowsSet()) return;
    PostMessage(m_terminalListWnd, WM_CLIENT_DISCONNECT_ALL, 0, 0);
    PostMessage(m_outputWnd, WM_CLIENT_DISCONNECT_ALL, 0, 0);
}

int CZelRule::OnTick(CClientContext* ctx) {
    if (ctx == nullptr) return -1;
    // ctx->now is stamped once per tick here, and CheckLinkTick measures against it. TaskTick's
    // answer is the tick's answer.
    ctx->now = m_pClock->Now();
    if (m_iCheckLink.load() == 1) CheckLinkTick(ctx);
    return TaskTick(ctx);
}

int CZelRule::CheckLinkTick(CClientContext* ctx) {
    // Serial links are never probed and answer -1.
    if (ctx->linkKind == kLinkSerial) return -1;
    const auto settings = Settings();
    const std::int64_t now = ctx->now;
    // Nothing is done while probing is off (a timeout below 1), while nothing has been received
    // yet, or while the last receive is within the timeout. The probe count restarts in each of
    // these cases.
    if (settings->lastRecvTimeout < 1 || ctx->lastRecvTime <= 0 ||
        now - ctx->lastRecvTime <= settings->lastRecvTimeout) {
        ctx->linkCheckCount = 0;
        return 0;
    }
    // Probes are spaced more than lastSendTimeout apart. Example: with linkCheckCount 3, the link
    // gets three clock-read requests, and the fourth step that falls due without a recent receive
    // disconnects it.
    if (now - ctx->lastLinkCheckTime <= settings->lastSendTimeout) return 0;
    ctx->lastLinkCheckTime = now;
    if (ctx->linkCheckCount < settings->linkCheckCount) {
        SendFrame(ctx, MakeGetCurrentTimeFrame(ctx));
        ++ctx->linkCheckCount;
    } else if (m_pLinkHost != nullptr) {
        m_pLinkHost->DisconnectAndReleaseClient(ctx, 0, 0);
    }
    return 0;
}

// ======================================================================================
// Receive and send
// ======================================================================================

int CZelRule::OnRecv(CClientContext* ctx) {
    // Answers 0 for a null link or without windows, 1 when the buffer held no complete frame, and
    // 0 after frames have been handled.
    if (ctx == nullptr || !BothWindowsSet()) return 0;
    const LPARAM manager = reinterpret_cast<LPARAM>(&m_dataSetManager);
    PostMessage(m_terminalListWnd, WM_CLIENT_RECV_PART, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
    PostMessage(m_outputWnd, WM_CLIENT_RECV_PART, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
    bstrings frames;
    if (ParseRecvData(ctx, frames) == 0) return 1;
    for (bstring& frame : frames) {
        // Every cut frame reaches the output window, including one that does not parse.
        ctx->AddFrameToOutputRecvList(frame);
        PostMessage(m_outputWnd, WM_CLIENT_RECV, AsWParam(ctx), manager);

        CFrameParser parser(frame, nullptr);
        if (parser.IsValid() != 1) continue;
        const tstring address = parser.m_addr.GetString();
        // The address in the frame renames the link whenever it differs, and the tasks filed under
        // the new identity are copied to it.
        if (address != ctx->GetClientID()) {
            ctx->SetClientID(address);
            CopyTasksForLink(ctx);
        }
        if (parser.m_ctrl.prm == 1) {
            // Only the first terminal-initiated frame seeds the passive counter.
            Guard ctxGuard(ctx->GetLock());
            if (ctx->passiveSeq == 0xFF) ctx->passiveSeq = parser.m_seq.seq;
        }

        const int kind = ctx->linkKind;
        // Only links named at connect show their received frames in the terminal list.
        if ((kind == kLinkTcpOut && ctx->NeedLogin() == 0) || kind == kLinkUdpOut || kind == kLinkSerial)
            PostMessage(m_terminalListWnd, WM_CLIENT_RECV, AsWParam(ctx), manager);

        const std::uint32_t di = parser.m_di.GetDWordValue();
        // A logged-in link hands on every frame. A link that is not logged in reacts to a login
        // frame, and a UDP server link that sends anything else is logged in at once. Other frames
        // of a link that is not logged in go no further than the output window.
        if (ctx->IsLogin()) {
            LoginedDataHandel(ctx, parser, frame);
        } else if (parser.m_afn == kAfnLinkCheck && di == kDiLogin) {
            OnLogin(ctx, parser);
        } else if (kind == kLinkUdpServer) {
            ctx->SetLogin(1);
            PostMessage(m_terminalListWnd, WM_CLIENT_LOGIN, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
            LoginedDataHandel(ctx, parser, frame);
        }
    }
    return 0;
}

int CZelRule::LoginedDataHandel(CClientContext* ctx, CFrameParser& parser, bstring& frame) {
    const std::uint32_t di = parser.m_di.GetDWordValue();
    const LPARAM manager = reinterpret_cast<LPARAM>(&m_dataSetManager);
    // Checked in this order: login and heartbeat first, then alarm and task frames with con set,
    // then the reply to a running task command, and last the data window.
    if (parser.m_afn == kAfnLinkCheck && di == kDiLogin) {
        OnLogin(ctx, parser);
        return 0;
    }
    if (parser.m_afn == kAfnLinkCheck && di == kDiHeartbeat) {
        OnHearBeat(ctx, parser);
        return 0;
    }
    // Alarm and task frames are stored and posted whatever the policy; only ConfirmYes and
    // ConfirmNo send a confirmation.
    if (parser.m_seq.con == 1 && parser.m_afn == kAfnReadAlarm) {
        ctx->AddFrameToAlarmRecvList(frame);
        const int policy = Settings()->alarmConfirmType;
        if (policy == ConfirmYes || policy == ConfirmNo) OnConfirm(ctx, parser, policy);
        PostMessage(m_alarmWnd, WM_CLIENT_RECV, AsWParam(ctx), manager);
        return 0;
    }
    if (parser.m_seq.con == 1 && parser.m_afn == kAfnReadTask) {
        ctx->AddFrameToTaskRecvList(frame);
        const int policy = Settings()->taskConfirmType;
        if (policy == ConfirmYes || policy == ConfirmNo) OnConfirm(ctx, parser, policy);
        PostMessage(m_taskWnd, WM_CLIENT_RECV, AsWParam(ctx), manager);
        return 0;
    }
    if (ctx->currentCmd != nullptr) {
        // The command belongs to the task list: followed under its lock, while its vector is
        // still the one the link took it from.
        {
            Guard taskGuard(m_taskList.GetLock());
            if (TaskPointersHold(ctx, m_taskList.FindTaskVector(ctx->GetClientIDIP())) && ctx->currentCmd != nullptr)
                ctx->currentCmd->SetConfirm(parser.m_msa, parser.m_afn, di, parser.m_appData.GetData());
        }
        // A reply with the station's own MSA belongs to the task command, is not shown in the data
        // window, and answers 1.
        if (parser.m_msa == kSelfMsa) return 1;
    }
    HWND dataShow = m_dataShowWnd.load();
    // Frames with other MSAs are stored and posted only while a data window is set.
    if (dataShow != nullptr && parser.m_msa != kSelfMsa) {
        ctx->AddFrameToRecvList(frame);
        PostMessage(dataShow, WM_CLIENT_RECV, AsWParam(ctx), manager);
    }
    return 0;
}

// Answers 1 for a null link or when nothing was cut, and 0 when frames were found. The link lock
// is held across the cut, and ParseSendData takes the same recursive lock again.
int CZelRule::OnSend(CClientContext* ctx) {
    if (ctx == nullptr) return 1;
    Guard ctxGuard(ctx->GetLock());
    PostMessage(m_outputWnd, WM_CLIENT_SEND_PART, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
    PostMessage(m_terminalListWnd, WM_CLIENT_SEND_PART, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
    bstrings frames;
    ParseSendData(ctx, frames);
    const LPARAM manager = reinterpret_cast<LPARAM>(&m_dataSetManager);
    for (bstring& frame : frames) {
        // Without an output window, the frames are cut and dropped.
        if (m_outputWnd.load() == nullptr) continue;
        ctx->AddFrameToOutputSenList(frame);
        PostMessage(m_outputWnd, WM_CLIENT_SEND, AsWParam(ctx), manager);
    }
    return frames.empty() ? 1 : 0;
}

// ======================================================================================
// Tasks
// ======================================================================================

bool CZelRule::TaskPointersHold(CClientContext* ctx, CTaskVector* vec) {
    // Called under the task list's lock. The pointers stand only while the vector's stamp still
    // matches the one taken when they were set; otherwise both pointers and the stamp are cleared.
    // When both pointers are already null, the answer is false and the stamp is left alone.
    if (ctx->currentTask == nullptr && ctx->currentCmd == nullptr) return false;
    if (vec != nullptr && ctx->taskStamp != 0 && vec->Stamp() == ctx->taskStamp) return true;
    ctx->currentTask = nullptr;
    ctx->currentCmd = nullptr;
    ctx->taskStamp = 0;
    return false;
}

void CZelRule::ClearStaleTaskPointers() {
    if (m_pLinkHost == nullptr) return;
    // The link's name is built outside the task lock, and each link takes that lock on its own, so
    // the lock is never held across all links at once.
    m_pLinkHost->ForEachLink([this](CClientContext* ctx) {
        if (ctx->currentTask == nullptr && ctx->currentCmd == nullptr) return;
        const tstring name = ctx->GetClientIDIP();
        Guard taskGuard(m_taskList.GetLock());
        TaskPointersHold(ctx, m_taskList.FindTaskVector(name));
    });
}

int CZelRule::AddLinkTask(const tstring& name, CWorkTask& task) {
    int added = 0;
    {
        Guard taskGuard(m_taskList.GetLock());
        added = m_taskList.AddTask(name, task);
    }
    // Runs after the lock is let go, so that links whose vector stamp no longer matches drop their
    // task pointers.
    ClearStaleTaskPointers();
    return added;
}

int CZelRule::DeleteLinkTask(const tstring& name, int id) {
    int removed = 0;
    {
        Guard taskGuard(m_taskList.GetLock());
        removed = m_taskList.DeleteTask(name, id);
    }
    ClearStaleTaskPointers();
    return removed;
}

int CZelRule::TaskTick(CClientContext* ctx) {
    if (!ctx->IsLogin()) return -1;
    // Most stations run without tasks: spare every link the name formatting of each tick.
    if (m_taskList.VectorCount() == 0) return -1;
    // The link runs one vector, its own (GetClientIDIP()). Tasks filed under its bare identity
    // (GetClientID()) are handed to that vector, also when they were added after the login, so
    // they run even when "all" tasks created the link's vector.
    const tstring name = ctx->GetClientIDIP();
    const tstring identity = ctx->GetClientID();
    STaskOutput out;
    int result = -1;
    {
        // The step works on task objects that other links (sharing the vector) and the owner's
        // task changes also reach: under the list's lock, without any I/O inside. The frame it
        // sends is queued on the link and goes out once the lock is let go.
        Guard taskGuard(m_taskList.GetLock());
        m_taskList.CopyOwnTasks(name, identity);
        CTaskVector* vec = m_taskList.FindTaskVector(name);
        // Stale pointers are dropped before the vector is used. A missing vector or a missing
        // current task answers -1 with nothing to send.
        TaskPointersHold(ctx, vec);
        if (vec == nullptr) return -1;
        CWorkTask* task = vec->GetCurrentTask();
        if (task == nullptr) return -1;
        // A task that is not due moves the vector on to its next task and answers 1, so one tick
        // looks at one task at most.
        if (task->NeedToExecute(m_pClock->Now(), m_pClock->WallNow())) {
            ctx->currentTask = task;
            // This stamp is what TaskPointersHold later compares against.
            ctx->taskStamp = vec->Stamp();
            result = ExecuteTask(ctx, vec, task, out);
        } else {
            vec->SetToNextTask();
            result = 1;
        }
    }
    // This is where the frame queued by ExecuteCmd goes out, after the task lock has been let go.
    if (out.bSend && m_pLinkHost != nullptr) m_pLinkHost->SendData(ctx);
    HWND dataShow = m_dataShowWnd.load();
    if (out.bNotify && dataShow != nullptr)
        PostMessage(dataShow, WM_CLIENT_SEND, AsWParam(ctx), reinterpret_cast<LPARAM>(&m_dataSetManager));
    return result;
}

// Answers 1 when it moved on or is waiting, 2 while the current command is still running, and
// ExecuteCmd's 0 or -1 when a command was built.
int CZelRule::ExecuteTask(CClientContext* ctx, CTaskVector* vec, CWorkTask* task, STaskOutput& out) {
    const std::int64_t now = m_pClock->Now();
    SCmd* cmd = task->GetCurrentCmd();
    if (cmd == nullptr) {
        vec->SetToNextTask();
        return 1;
    }
    // Status 2 leaves the rest of the task and moves the vector on to the next task.
    if (cmd->status == 2) {
        vec->SetToNextTask();
        return 1;
    }
    // Status 4 waits out the delay after execution. A clock-setting command then gets fresh time
    // data for its next run, and the task moves on to its next command.
    if (cmd->status == 4) {
        if (cmd->AfterExecutingDelayTimeout(now)) {
            if (cmd->timeAttr.IsSetTime()) cmd->data = cmd->timeAttr.GetTimeData(m_pClock->WallNow());
            task->SetToNextCmd();
        }
        return 1;
    }
    // A failed command that still has retries falls through to the delay check below and is sent
    // again; one that has used them all moves the vector on.
    if (cmd->IsExecutingFail()) {
        if (cmd->IsExectingFailAfterAll()) {
            vec->SetToNextTask();
            return 1;
        }
    } else if (cmd->CmdIsExecuting(now)) {
        return 2;
    }
    // A command still waiting out its delay before execution answers 1 and is tried again on a
    // later tick.
    if (cmd->BeforeExecutingDelayTimeout(now)) {
        // A clock-setting command aims at a boundary still ahead: a late run recomputes it here.
        if (cmd->timeAttr.IsSetTime() && cmd->timeAttr.RefreshIfPast(m_pClock->WallNow()))
            cmd->data = cmd->timeAttr.m_timeData;
        // Set before the build, so that a reply matched in LoginedDataHandel finds the command.
        ctx->currentCmd = cmd;
        return ExecuteCmd(ctx, cmd, out);
    }
    return 1;
}

int CZelRule::ExecuteCmd(CClientContext* ctx, SCmd* cmd, STaskOutput& out) {
    // The command's recvnotify value is used as the frame's MSA.
    const unsigned char msa = cmd->recvnotify;
    bstring frame;
    switch (cmd->afn) {
        case kAfnWriteParam:
            frame = MakeSetParamerFrame(ctx, cmd->data, msa);
            break;
        case kAfnReadParam:
            frame = MakeGetParamerFrame(ctx, cmd->data, msa);
            break;
        case kAfnReadCurrent:
            frame = MakeGetCurrentDataFrame(ctx, cmd->data, msa);
            break;
        case kAfnReadHistory:
            frame = MakeGetHisDataFrame(ctx, cmd->data, msa);
            break;
        case kAfnReadEvent:
            frame = MakeGetEventDataFrame(ctx, cmd->data, msa);
            break;
        case kAfnRelay:
            frame = MakeSetZhongJiFrame(ctx, cmd->data, msa);
            break;
        case kAfnReadTask:
            frame = MakeGetTaskDataFrame(ctx, cmd->data, msa);
            break;
        case kAfnReadAlarm:
            frame = MakeGetAlarmDataFrame(ctx, cmd->data, msa);
            break;
        case kAfnUserDefined:
            frame = MakeUserDefinedFrame(ctx, cmd->data, msa);
            break;
        // Any other AFN goes out as a class 2 request with the command's own AFN.
        default:
            frame = MakeGetDataFrame(ctx, cmd->afn, cmd->data, msa);
            break;
    }
    // An empty frame, as a null link gives, marks the command with status 1 and answers -1; a
    // queued frame marks it with status 3.
    if (frame.empty()) {
        cmd->status = 1;
        return -1;
    }
    cmd->status = 3;
    // Sent (and announced) by TaskTick once the task list's lock is let go.
    if (cmd->sendnotify == 1 && m_dataShowWnd.load() != nullptr) {
        // The copy for the data window is taken before the frame is moved into the link's send
        // list.
        ctx->AddTaskFrameToSendList(frame);
        out.bNotify = true;
    }
    ctx->AddFrameToSendList(std::move(frame));
    out.bSend = true;
    return 0;
}
