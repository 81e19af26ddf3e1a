#include "rule/CZelRule.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "codec/CBaseDataType.h"
#include "link/CIocpServer.h"
#include "platform/DateTime.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "platform/TraceLog.h"
#include "rule/CFrameBuilder.h"
#include "rule/CFrameParser.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr std::uint32_t kDiLogin = 0xE0001000u;
constexpr std::uint32_t kDiHeartbeat = 0xE0001001u;

// Data unit of the clock read: DA 00 00, DI E0000130 low byte first.
const bstring kReadClockUnit{0x00, 0x00, 0x30, 0x01, 0x00, 0xE0};

WPARAM AsWParam(CClientContext* ctx) { return reinterpret_cast<WPARAM>(ctx); }

// The current time as a four-byte time label: second, minute, hour, day of month (BCD).
bstring CurrentTimeLabel() {
    CLTime now(CDateTime::Now(), CLTime::TIME_DHMS, 1);
    return now.GetData();
}

// Sums of a byte range modulo 256 in constant time: prefix sums from `base`, extended only as far
// as a candidate frame needs, so that the splitter stays linear however often it resynchronises.
class CPrefixSums {
public:
    CPrefixSums(const bstring& bytes, std::size_t base) : m_bytes(bytes), m_base(base) { m_sums.push_back(0); }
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
    if (size - pos < ZelFrame::kHeadLen) return CZelRule::kNeedMore;
    if (buffer[pos + 5] != ZelFrame::kStart) {
        ++pos;
        return CZelRule::kByteDropped;
    }
    const std::size_t len1 = buffer[pos + 1] | (buffer[pos + 2] << 8);
    const std::size_t len2 = buffer[pos + 3] | (buffer[pos + 4] << 8);
    if (len1 != len2) {
        ++pos;
        return CZelRule::kByteDropped;
    }
    if (size - pos < len1 + 8) return CZelRule::kNeedMore;
    if (buffer[pos + 7 + len1] != ZelFrame::kEnd || sums.Sum(pos + 6, pos + 6 + len1) != buffer[pos + 6 + len1]) {
        ++pos;
        return CZelRule::kByteDropped;
    }
    if (frame != nullptr) frame->assign(buffer.begin() + static_cast<std::ptrdiff_t>(pos),
                                        buffer.begin() + static_cast<std::ptrdiff_t>(pos + len1 + 8));
    pos += len1 + 8;
    return CZelRule::kFrameCut;
}

void Compact(bstring& buffer, std::size_t consumed) {
    if (consumed == 0) return;
    if (consumed >= buffer.size()) {
        buffer.clear();
        return;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(consumed));
}

std::uint8_t StationAddrFromSetting(int value) {
    const auto truncated = static_cast<std::uint8_t>(value);
    return truncated > 250 ? 1 : truncated;
}

}  // namespace

CZelRule::CZelRule() : m_tpTime(CurrentTimeLabel()), m_pwd(16, 0x00) {
    m_taskList.SetChangeHook([this](CTaskVector& vec) { ClearTaskReferences(vec); });
}

CZelRule::~CZelRule() { m_taskList.SetChangeHook(nullptr); }

// ======================================================================================
// Settings
// ======================================================================================

int CZelRule::ConfirmTypeFromText(const tstring& text) {
    if (text == L"否认") return ConfirmNo;
    if (text == L"不响应") return ConfirmNone;
    return ConfirmYes;
}

int CZelRule::InitRule(HWND terminalList, HWND output, HWND alarm, HWND task, int catalogueOption) {
    Guard guard(m_lock);
    m_terminalListWnd = terminalList;
    m_outputWnd = output;
    m_alarmWnd = alarm;
    m_taskWnd = task;
    m_dataSetManager.LoadDataListSet(catalogueOption);
    // No task file means no tasks, which is no failure.
    if (m_taskList.LoadTask() == 0 && CTaskList::TaskFileExists())
        WriteRunLog(L"加载task.xml失败，请检查task.xml文件是否非法");
    ReadSettings();
    return 1;
}

void CZelRule::ReadSettings() {
    Guard guard(m_lock);
    const tstring path = GetSettingsPath();
    const tstring section = kSettingsSection;
    m_stationAddr = StationAddrFromSetting(ProfileGetInt(section, L"StationAddr", 1, path));

    bstring pwd;
    const tstring pwdText = ProfileGetString(section, L"Pwd", BytesToHex(bstring(16, 0x00)), path);
    if (HexToBytes(pwdText, pwd) && pwd.size() == 16) m_pwd = pwd;

    m_tpv = ProfileGetInt(section, L"Tpv", 0, path);
    m_tpType = ProfileGetInt(section, L"TpType", 1, path);
    m_tcpClientLogin = ProfileGetInt(section, L"ClientLogin", 1, path);
    m_areaCode = static_cast<std::uint32_t>(TextToInt64(ProfileGetString(section, L"AreaCode", L"440100", path)));
    if (m_tpType == 0) {
        const tstring text = ProfileGetString(section, L"TPTime", CLTime(CLTime::TIME_DHMS, 1).GetString(), path);
        CLTime time(text, CLTime::TIME_DHMS, 1);
        const bstring bytes = time.GetData();
        if (time.IsValid() && bytes.size() == 4) m_tpTime = bytes;
    } else {
        m_tpTime = CurrentTimeLabel();
    }
    m_tpDelay = static_cast<unsigned char>(ProfileGetInt(section, L"TPDelay", 0, path));
    m_fcv = ProfileGetInt(section, L"Fcv", 1, path);
    m_loginConfirmType = ConfirmTypeFromText(ProfileGetString(section, L"LoginType", L"确认", path));
    m_heartBeatConfirmType = ConfirmTypeFromText(ProfileGetString(section, L"HeartBeatType", L"确认", path));
    m_alarmConfirmType = ConfirmTypeFromText(ProfileGetString(section, L"AlarmType", L"确认", path));
    m_taskConfirmType = ConfirmTypeFromText(ProfileGetString(section, L"TaskType", L"确认", path));
}

void CZelRule::SetDataShowWnd(HWND wnd) { m_dataShowWnd = wnd; }

// The tick builds write frames from the password and the time label: both are replaced and read
// under the rule lock.
void CZelRule::SetTPTime(bstring value) {
    Guard guard(m_lock);
    m_tpTime = std::move(value);
}

void CZelRule::SetPwd(bstring value) {
    Guard guard(m_lock);
    m_pwd = std::move(value);
}

bstring CZelRule::GetTPTime() {
    Guard guard(m_lock);
    return m_tpTime;
}

bstring CZelRule::GetPwd() {
    Guard guard(m_lock);
    return m_pwd;
}

void CZelRule::SetClientData(CClientContext* ctx) {
    ctx->SetStationID(m_stationAddr);
    ctx->SetFcv(m_fcv);
}

// ======================================================================================
// Frame builders
// ======================================================================================

bstring CZelRule::MakeConfirmFrame(CClientContext* ctx, unsigned char fn, unsigned char afn, int receivedPrm,
                                   unsigned char msa, unsigned char result) {
    if (ctx == nullptr) return bstring();
    SetClientData(ctx);
    // DA 00 00, DI E0000000, one result byte.
    const bstring unit{0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, result};
    CFrameBuilder builder;
    builder.Prepare(ctx, fn, afn, receivedPrm ? 0 : 1, unit, false);
    builder.SetMsa(msa, false);
    return builder.Build();
}

bstring CZelRule::MakeRequest(CClientContext* ctx, unsigned char fn, unsigned char afn, const bstring& data,
                              unsigned char msa) {
    if (ctx == nullptr) return bstring();
    SetClientData(ctx);
    CFrameBuilder builder;
    builder.Prepare(ctx, fn, afn, 1, data, true);
    if (msa != 0) builder.SetMsa(msa, true);
    return builder.GetFrame();
}

bstring CZelRule::MakeGetParamerFrame(CClientContext* ctx, bstring data, unsigned char msa) {
    return MakeRequest(ctx, 11, ZelFrame::kAfnReadParam, data, msa);
}

bstring CZelRule::MakeGetTaskParamFrame(CClientContext* ctx, bstring data) {
    return MakeRequest(ctx, 11, ZelFrame::kAfnReadParam, data, kTaskParamMsa);
}

bstring CZelRule::MakeGetCurrentTimeFrame(CClientContext* ctx) {
    return MakeRequest(ctx, 11, ZelFrame::kAfnReadParam, kReadClockUnit, kSelfMsa);
}

bstring CZelRule::MakeSetParamerFrame(CClientContext* ctx, bstring data, unsigned char msa) {
    if (ctx == nullptr) return bstring();
    SetClientData(ctx);
    CFrameBuilder builder;
    builder.Prepare(ctx, 10, ZelFrame::kAfnWriteParam, 1, data, false);
    Guard guard(m_lock);
    if (m_tpv == 1) {
        bstring tp = m_tpType == 1 ? CurrentTimeLabel() : m_tpTime;
        tp += m_tpDelay.load();
        builder.SetTp(tp, false);
    }
    if (msa != 0) builder.SetMsa(msa, false);
    builder.SetPw(m_pwd, false);
    return builder.Build();
}

bstring CZelRule::MakeSetZhongJiFrame(CClientContext* ctx, bstring data, unsigned char msa) {
    return MakeRequest(ctx, 11, ZelFrame::kAfnRelay, data, msa);
}

bstring CZelRule::MakeUserDefinedFrame(CClientContext* ctx, bstring data, unsigned char msa) {
    return MakeRequest(ctx, 11, 0x15, data, msa);
}

bstring CZelRule::MakeGetDataFrame(CClientContext* ctx, unsigned char afn, bstring data, unsigned char msa) {
    return MakeRequest(ctx, 11, afn, data, msa);
}

bstring CZelRule::MakeGetCurrentDataFrame(CClientContext* ctx, bstring data, unsigned char msa) {
    return MakeRequest(ctx, 11, ZelFrame::kAfnReadCurrent, data, msa);
}

bstring CZelRule::MakeGetHisDataFrame(CClientContext* ctx, bstring data, unsigned char msa) {
    return MakeRequest(ctx, 11, ZelFrame::kAfnReadHistory, data, msa);
}

bstring CZelRule::MakeGetEventDataFrame(CClientContext* ctx, bstring data, unsigned char msa) {
    return MakeRequest(ctx, 11, ZelFrame::kAfnReadEvent, data, msa);
}

bstring CZelRule::MakeGetTaskDataFrame(CClientContext* ctx, bstring data, unsigned char msa) {
    return MakeRequest(ctx, 11, ZelFrame::kAfnReadTask, data, msa);
}

bstring CZelRule::MakeGetAlarmDataFrame(CClientContext* ctx, bstring data, unsigned char msa) {
    return MakeRequest(ctx, 11, ZelFrame::kAfnReadAlarm, data, msa);
}

int CZelRule::OnCallTaskParam(CClientContext* ctx, bstring data) {
    const bstring frame = MakeGetTaskParamFrame(ctx, std::move(data));
    if (m_pIocpServer == nullptr || frame.empty()) return -1;
    return m_pIocpServer->SendData(ctx, frame);
}

void CZelRule::SendFrame(CClientContext* ctx, const bstring& frame) {
    if (m_pIocpServer != nullptr && !frame.empty()) m_pIocpServer->SendData(ctx, frame);
}

// ======================================================================================
// Stream splitter
// ======================================================================================

int CZelRule::ParseFrame(bstring& buffer, bstring& frame) {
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
    return cut;
}

int CZelRule::ParseRecvData(CClientContext* ctx, bstrings& frames) {
    if (ctx == nullptr) return 0;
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

void CZelRule::OnLogin(CClientContext* ctx, CFrameParser& parser) {
    // The link's lock ranks above the rule lock: take it first, as every path here does.
    Guard ctxGuard(ctx->GetLock());
    Guard guard(m_lock);
    const int policy = m_loginConfirmType;
    if (policy == ConfirmYes) {
        ctx->SetLogin(1);
        SendFrame(ctx, MakeConfirmFrame(ctx, 11, ZelFrame::kAfnConfirm, parser.m_ctrl.prm, parser.m_msa, 0));
        if (BothWindowsSet()) {
            PostMessage(m_terminalListWnd, WM_CLIENT_LOGIN, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
            PostMessage(m_outputWnd, WM_CLIENT_LOGIN, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
            CopyTasksForLink(ctx);
        }
    } else if (policy == ConfirmNo) {
        SendFrame(ctx, MakeConfirmFrame(ctx, 11, ZelFrame::kAfnConfirm, parser.m_ctrl.prm, parser.m_msa, 1));
    }
}

void CZelRule::OnHearBeat(CClientContext* ctx, CFrameParser& parser) {
    const int policy = m_heartBeatConfirmType;
    if (policy == ConfirmYes) {
        SendFrame(ctx, MakeConfirmFrame(ctx, 11, ZelFrame::kAfnConfirm, parser.m_ctrl.prm, parser.m_msa, 0));
        PostMessage(m_outputWnd, WM_CLIENT_HEARDBEAT, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
    } else if (policy == ConfirmNo) {
        SendFrame(ctx, MakeConfirmFrame(ctx, 11, ZelFrame::kAfnConfirm, parser.m_ctrl.prm, parser.m_msa, 1));
    }
}

void CZelRule::OnConfirm(CClientContext* ctx, CFrameParser& parser, int result) {
    SendFrame(ctx, MakeConfirmFrame(ctx, 8, ZelFrame::kAfnConfirm, parser.m_ctrl.prm, parser.m_msa,
                                    static_cast<unsigned char>(result)));
}

void CZelRule::OnConnect(CClientContext* ctx) {
    if (ctx == nullptr) return;
    Guard ctxGuard(ctx->GetLock());
    Guard guard(m_lock);
    ctx->SetNeedLogin(m_tcpClientLogin);
    // Links that cannot or need not log in are named at once: a serial line by its port number,
    // an outgoing link by the configured area code; the terminal part is FFFFFF.
    const int kind = ctx->linkKind;
    if (kind == kLinkSerial || kind == kLinkUdpOut || (kind == kLinkTcpOut && ctx->NeedLogin() == 0)) {
        const unsigned long area = kind == kLinkSerial ? static_cast<unsigned long>(ctx->GetComPortNumber())
                                                       : static_cast<unsigned long>(m_areaCode.load());
        ctx->SetLogin(1);
        ctx->SetClientID(CAddrType(area, 0xFFFFFF).GetString());
        CopyTasksForLink(ctx);
    }
    SetClientData(ctx);
    if (BothWindowsSet()) {
        PostMessage(m_terminalListWnd, WM_CLIENT_CONNECT, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
        PostMessage(m_outputWnd, WM_CLIENT_CONNECT, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
    }
}

int CZelRule::OnInit(CClientContext* ctx) {
    if (ctx != nullptr && BothWindowsSet()) {
        ctx->SetNeedLogin(m_tcpClientLogin);
        PostMessage(m_terminalListWnd, WM_CLIENT_INIT, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
        PostMessage(m_outputWnd, WM_CLIENT_INIT, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
    }
    return 0;
}

void CZelRule::OnDisconnect(CClientContext* ctx, int flag) {
    std::unique_lock<std::recursive_mutex> ctxGuard;
    if (ctx != nullptr) ctxGuard = std::unique_lock<std::recursive_mutex>(ctx->GetLock());
    Guard guard(m_lock);
    if (!BothWindowsSet()) return;
    const LPARAM param = (flag == 1 && ctx != nullptr) ? static_cast<LPARAM>(ctx->socket) : 0;
    PostMessage(m_terminalListWnd, WM_CLIENT_DISCONNECT, AsWParam(ctx), param);
    PostMessage(m_outputWnd, WM_CLIENT_DISCONNECT, AsWParam(ctx), param);
}

void CZelRule::OnDisconnectAll() {
    Guard guard(m_lock);
    if (!BothWindowsSet()) return;
    PostMessage(m_terminalListWnd, WM_CLIENT_DISCONNECT_ALL, 0, 0);
    PostMessage(m_outputWnd, WM_CLIENT_DISCONNECT_ALL, 0, 0);
}

int CZelRule::OnTick(CClientContext* ctx) {
    if (ctx == nullptr) return -1;
    ctx->now = CTaskList::m_tSoftTimer.load();
    RefreshLinkCheckSettings();
    if (m_iCheckLink == 1) CheckLinkTick(ctx);
    return TaskTick(ctx);
}

void CZelRule::RefreshLinkCheckSettings() {
    // The tick runs for every link every 51 ms under the server lock: reading the settings file
    // there four times per link would stall all I/O with thousands of links. Once per second of
    // the engine clock is enough for a setting the user changes by hand.
    const std::int64_t now = CTaskList::m_tSoftTimer.load();
    if (m_bLinkSettingsRead && now == m_tLinkSettingsRead) return;
    const tstring path = GetSettingsPath();
    m_iCheckLink = ProfileGetInt(kSettingsSection, L"CheckLink", 0, path);
    m_iLastRecvTimeout = ProfileGetInt(kSettingsSection, L"LastRecvTimeout", 300, path);
    m_iLastSendTimeout = ProfileGetInt(kSettingsSection, L"LastSendTimeout", 60, path);
    m_iLinkCheckCount = ProfileGetInt(kSettingsSection, L"LinkCheckCount", 3, path);
    m_tLinkSettingsRead = now;
    m_bLinkSettingsRead = true;
}

int CZelRule::CheckLinkTick(CClientContext* ctx) {
    if (ctx->linkKind == kLinkSerial) return -1;
    const std::int64_t now = ctx->now;
    if (m_iLastRecvTimeout < 1 || ctx->lastRecvTime <= 0 || now - ctx->lastRecvTime <= m_iLastRecvTimeout) {
        ctx->linkCheckCount = 0;
        return 0;
    }
    if (now - ctx->lastLinkCheckTime <= m_iLastSendTimeout) return 0;
    ctx->lastLinkCheckTime = now;
    if (ctx->linkCheckCount < m_iLinkCheckCount) {
        SendFrame(ctx, MakeGetCurrentTimeFrame(ctx));
        ++ctx->linkCheckCount;
    } else if (m_pIocpServer != nullptr) {
        m_pIocpServer->DisconnectAndReleaseClient(ctx, 0, 0);
    }
    return 0;
}

// ======================================================================================
// Receive and send
// ======================================================================================

int CZelRule::OnRecv(CClientContext* ctx) {
    if (ctx == nullptr || !BothWindowsSet()) return 0;
    const LPARAM manager = reinterpret_cast<LPARAM>(&m_dataSetManager);
    PostMessage(m_terminalListWnd, WM_CLIENT_RECV_PART, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
    PostMessage(m_outputWnd, WM_CLIENT_RECV_PART, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
    bstrings frames;
    if (ParseRecvData(ctx, frames) == 0) return 1;
    for (bstring& frame : frames) {
        ctx->AddFrameToOutputRecvList(frame);
        PostMessage(m_outputWnd, WM_CLIENT_RECV, AsWParam(ctx), manager);

        CFrameParser parser(frame, nullptr);
        if (parser.IsValid() != 1) continue;
        const tstring address = parser.m_addr.GetString();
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
        if ((kind == kLinkTcpOut && ctx->NeedLogin() == 0) || kind == kLinkUdpOut || kind == kLinkSerial)
            PostMessage(m_terminalListWnd, WM_CLIENT_RECV, AsWParam(ctx), manager);

        const std::uint32_t di = parser.m_di.GetDWordValue();
        if (ctx->IsLogin()) {
            LoginedDataHandel(ctx, parser, frame);
        } else if (parser.m_afn == ZelFrame::kAfnLinkCheck && di == kDiLogin) {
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
    if (parser.m_afn == ZelFrame::kAfnLinkCheck && di == kDiLogin) {
        OnLogin(ctx, parser);
        return 0;
    }
    if (parser.m_afn == ZelFrame::kAfnLinkCheck && di == kDiHeartbeat) {
        OnHearBeat(ctx, parser);
        return 0;
    }
    if (parser.m_seq.con == 1 && parser.m_afn == ZelFrame::kAfnReadAlarm) {
        ctx->AddFrameToAlarmRecvList(frame);
        const int policy = m_alarmConfirmType;
        if (policy == ConfirmYes || policy == ConfirmNo) OnConfirm(ctx, parser, policy);
        PostMessage(m_alarmWnd, WM_CLIENT_RECV, AsWParam(ctx), manager);
        return 0;
    }
    if (parser.m_seq.con == 1 && parser.m_afn == ZelFrame::kAfnReadTask) {
        ctx->AddFrameToTaskRecvList(frame);
        const int policy = m_taskConfirmType;
        if (policy == ConfirmYes || policy == ConfirmNo) OnConfirm(ctx, parser, policy);
        PostMessage(m_taskWnd, WM_CLIENT_RECV, AsWParam(ctx), manager);
        return 0;
    }
    if (ctx->currentCmd != nullptr) {
        ctx->currentCmd->SetConfirm(parser.m_msa, parser.m_afn, di, parser.m_appData.GetData());
        if (parser.m_msa == kSelfMsa) return 1;
    }
    HWND dataShow = m_dataShowWnd.load();
    if (dataShow != nullptr && parser.m_msa != kSelfMsa) {
        ctx->AddFrameToRecvList(frame);
        PostMessage(dataShow, WM_CLIENT_RECV, AsWParam(ctx), manager);
    }
    return 0;
}

int CZelRule::OnSend(CClientContext* ctx) {
    if (ctx == nullptr) return 1;
    Guard ctxGuard(ctx->GetLock());
    Guard guard(m_lock);
    PostMessage(m_outputWnd, WM_CLIENT_SEND_PART, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
    PostMessage(m_terminalListWnd, WM_CLIENT_SEND_PART, AsWParam(ctx), static_cast<LPARAM>(ctx->socket));
    bstrings frames;
    ParseSendData(ctx, frames);
    const LPARAM manager = reinterpret_cast<LPARAM>(&m_dataSetManager);
    for (bstring& frame : frames) {
        if (m_outputWnd == nullptr) continue;
        ctx->AddFrameToOutputSenList(frame);
        PostMessage(m_outputWnd, WM_CLIENT_SEND, AsWParam(ctx), manager);
    }
    return frames.empty() ? 1 : 0;
}

// ======================================================================================
// Tasks
// ======================================================================================

void CZelRule::ClearTaskReferences(CTaskVector& vec) {
    // Runs under the task list's lock, so it takes no link lock (which ranks above it). It needs
    // none: currentTask and currentCmd are only written under the server lock (ticks, receives,
    // releases, and the task changes of AddLinkTask/DeleteLinkTask), which the caller holds.
    if (m_pIocpServer == nullptr) return;
    CClientMap& map = m_pIocpServer->GetClientManager().GetClientMap();
    unsigned key = 0;
    bool first = true;
    while (CClientContext* ctx = map.NextClient(key, first, key)) {
        first = false;
        const bool taskInside = ctx->currentTask != nullptr && vec.Contains(ctx->currentTask);
        const bool cmdInside = ctx->currentCmd != nullptr && vec.ContainsCmd(ctx->currentCmd);
        if (taskInside || cmdInside) {
            ctx->currentTask = nullptr;
            ctx->currentCmd = nullptr;
        }
    }
}

int CZelRule::AddLinkTask(const tstring& name, CWorkTask& task) {
    if (m_pIocpServer == nullptr) return m_taskList.AddTask(name, task);
    Guard serverGuard(m_pIocpServer->GetLock());
    return m_taskList.AddTask(name, task);
}

int CZelRule::DeleteLinkTask(const tstring& name, int id) {
    if (m_pIocpServer == nullptr) return m_taskList.DeleteTask(name, id);
    Guard serverGuard(m_pIocpServer->GetLock());
    return m_taskList.DeleteTask(name, id);
}

int CZelRule::TaskTick(CClientContext* ctx) {
    if (!ctx->IsLogin()) return -1;
    // Most stations run without tasks: spare every link the name formatting of each tick.
    if (m_taskList.VectorCount() == 0) return -1;
    // The link runs one vector, its own (GetClientIDIP()). Tasks filed under its bare identity
    // (GetClientID()) are handed to that vector, also when they were added after the login, so
    // they run even when "all" tasks created the link's vector.
    const tstring name = ctx->GetClientIDIP();
    m_taskList.CopyOwnTasks(name, ctx->GetClientID());
    CTaskVector* vec = m_taskList.FindTaskVector(name);
    if (vec == nullptr) return -1;
    CWorkTask* task = vec->GetCurrentTask();
    if (task == nullptr) return -1;
    if (task->NeedToExecute()) {
        ctx->currentTask = task;
        return ExecuteTask(ctx, vec, task);
    }
    vec->SetToNextTask();
    return 1;
}

int CZelRule::ExecuteTask(CClientContext* ctx, CTaskVector* vec, CWorkTask* task) {
    SCmd* cmd = task->GetCurrentCmd();
    if (cmd == nullptr) {
        vec->SetToNextTask();
        return 1;
    }
    if (cmd->status == 2) {
        vec->SetToNextTask();
        return 1;
    }
    if (cmd->status == 4) {
        if (cmd->AfterExecutingDelayTimeout()) {
            if (cmd->timeAttr.IsSetTime()) cmd->data = cmd->timeAttr.GetTimeData();
            task->SetToNextCmd();
        }
        return 1;
    }
    if (cmd->IsExecutingFail()) {
        if (cmd->IsExectingFailAfterAll()) {
            vec->SetToNextTask();
            return 1;
        }
    } else if (cmd->CmdIsExecuting()) {
        return 2;
    }
    if (cmd->BeforeExecutingDelayTimeout()) {
        // A clock-setting command aims at a boundary still ahead: a late run recomputes it here.
        if (cmd->timeAttr.IsSetTime() && cmd->timeAttr.RefreshIfPast(CTaskList::WallClock()))
            cmd->data = cmd->timeAttr.m_timeData;
        ctx->currentCmd = cmd;
        return ExecuteCmd(ctx, cmd);
    }
    return 1;
}

int CZelRule::ExecuteCmd(CClientContext* ctx, SCmd* cmd) {
    const unsigned char msa = cmd->recvnotify;
    bstring frame;
    switch (cmd->afn) {
    case 0x04: frame = MakeSetParamerFrame(ctx, cmd->data, msa); break;
    case 0x0A: frame = MakeGetParamerFrame(ctx, cmd->data, msa); break;
    case 0x0C: frame = MakeGetCurrentDataFrame(ctx, cmd->data, msa); break;
    case 0x0D: frame = MakeGetHisDataFrame(ctx, cmd->data, msa); break;
    case 0x0E: frame = MakeGetEventDataFrame(ctx, cmd->data, msa); break;
    case 0x10: frame = MakeSetZhongJiFrame(ctx, cmd->data, msa); break;
    case 0x12: frame = MakeGetTaskDataFrame(ctx, cmd->data, msa); break;
    case 0x13: frame = MakeGetAlarmDataFrame(ctx, cmd->data, msa); break;
    case 0x15: frame = MakeUserDefinedFrame(ctx, cmd->data, msa); break;
    default: frame = MakeGetDataFrame(ctx, cmd->afn, cmd->data, msa); break;
    }
    if (frame.empty()) {
        cmd->status = 1;
        return -1;
    }
    SendFrame(ctx, frame);
    cmd->status = 3;
    HWND dataShow = m_dataShowWnd.load();
    if (cmd->sendnotify == 1 && dataShow != nullptr) {
        ctx->AddTaskFrameToSendList(frame);
        PostMessage(dataShow, WM_CLIENT_SEND, AsWParam(ctx), reinterpret_cast<LPARAM>(&m_dataSetManager));
    }
    return 0;
}
