#include "rule/CTrafficLog.h"

#include <cerrno>

#include "codec/CBaseDataType.h"
#include "link/CClientContext.h"
#include "platform/Home.h"
#include "platform/Text.h"
#include "rule/CFrameParser.h"

namespace {

constexpr std::uint32_t kDiConfirm = 0xE0000000u;
constexpr std::uint8_t kAfnConfirm = 0x00;
constexpr std::uint8_t kAfnLinkCheck = 0x02;

const wchar_t* const kFileFormats[CTrafficLog::KindCount] = {
    L"StreamData-%02d.txt", L"RawStreamData-%02d.txt", L"TraceData-%02d.txt",
    L"StreamParse-%02d.html", L"alarmdata-%02d.txt", L"taskdata-%02d.txt",
};

// Hyphens of the separator that opens each text log's first record after start-up.
constexpr int kSeparatorWidth[CTrafficLog::KindCount] = {117, 116, 115, 0, 0, 0};

const wchar_t* DirectionText(bool received) { return received ? L"收" : L"发"; }

void ReplaceAll(tstring& text, const tstring& from, const tstring& to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != tstring::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// A confirmation frame's name by its one result byte, or null.
const wchar_t* ConfirmName(const CFrameParser& parser) {
    if (parser.IsValid() != 1 || parser.m_afn != kAfnConfirm || parser.m_di.GetDWordValue() != kDiConfirm) return nullptr;
    const bstring data = parser.m_appData.GetData();
    if (data.size() != 1) return nullptr;
    if (data[0] == 0) return L"肯定确认帧";
    if (data[0] == 1) return L"否定确认帧";
    return nullptr;
}

}  // namespace

namespace TrafficText {

tstring TimeText(const CDateTime& when) { return CLTime(when, CLTime::TIME_YMDHMS, 1).GetString(); }

tstring HexText(const bstring& frame) { return BytesToHex(frame); }

tstring ReceivedTerminalText(CClientContext* ctx, const CFrameParser& parser) {
    if (ctx == nullptr) return parser.m_addr.GetString();
    return ReceivedTerminalText(ctx->GetClientIDorIPort(), ctx->GetClientIPort(), parser);
}

tstring ReceivedTerminalText(const tstring& idOrIPort, const tstring& iPort, const CFrameParser& parser) {
    return idOrIPort == iPort ? parser.m_addr.GetString() : idOrIPort;
}

tstring ReceivedFrameType(const CFrameParser& parser) {
    if (parser.IsValid() == 1 && parser.m_afn == kAfnLinkCheck) {
        switch (parser.m_di.GetDWordValue()) {
        case 0xE0001000u: return L"登录帧";
        case 0xE0001001u: return L"心跳帧";
        case 0xE0001002u: return L"退出帧";
        default: break;
        }
    }
    if (const wchar_t* name = ConfirmName(parser)) return name;
    return parser.GetFrameAfn();
}

tstring SentFrameType(const CFrameParser& parser) {
    if (const wchar_t* name = ConfirmName(parser)) return name;
    return parser.GetFrameAfn();
}

tstring ConnectText(CClientContext* ctx) {
    switch (ctx->linkKind) {
    case kLinkSerial: return FormatText(L"终端串口(%ls)已经打开，无需登录", ctx->GetClientIPort().c_str());
    case kLinkUdpOut: return FormatText(L"终端UDP(%ls)已经建立，默认登录", ctx->GetClientIPort().c_str());
    case kLinkTcpOut:
        if (ctx->NeedLogin() == 0)
            return FormatText(L"终端TCP(%ls)已经建立连接，不需登录", ctx->GetClientIPort().c_str());
        break;
    default: break;
    }
    return L"终端已经连接，但未登录";
}

tstring DisconnectText(LPARAM param, int lastError, unsigned systemError) {
    return FormatText(param != 0 ? L"终端已经掉线(%d %08X)" : L"连接故障掉线(%d %08X)", lastError, systemError);
}

tstring LoginText(const tstring& linkKey) { return FormatText(L"%ls:终端已经成功登录", linkKey.c_str()); }
tstring HeartbeatText(const tstring& linkKey) { return FormatText(L"%ls:终端心跳", linkKey.c_str()); }
tstring DisconnectAllText() { return L"终端已经退出"; }
tstring AllTerminalsText() { return L"所有终端"; }

std::uint32_t FirstDi(const CFrameParser& parser) { return parser.IsValid() == 1 ? parser.m_di.GetDWordValue() : 0; }

}  // namespace TrafficText

// ======================================================================================
// CTrafficLog
// ======================================================================================

CTrafficLog::CTrafficLog() : CTrafficLog(HomePath(L"Logs/")) {}

CTrafficLog::CTrafficLog(const tstring& folder) : m_strFolder(folder) {
    if (!m_strFolder.empty() && m_strFolder.back() != L'/') m_strFolder += L'/';
}

CTrafficLog::~CTrafficLog() {
    for (std::FILE*& file : m_files)
        if (file != nullptr) std::fclose(file);
}

tstring CTrafficLog::StreamRecord(const tstring& time, const tstring& terminal, const tstring& type, bool received,
                                  const tstring& hex) {
    return FormatText(L"%ls %ls %ls[%ls]\t%ls", time.c_str(), terminal.c_str(), type.c_str(), DirectionText(received),
                      hex.c_str());
}

tstring CTrafficLog::RawRecord(const tstring& time, const tstring& terminal, bool received, const tstring& hex) {
    return FormatText(L"%ls %ls[%ls]\t%ls", time.c_str(), terminal.c_str(), DirectionText(received), hex.c_str());
}

tstring CTrafficLog::TraceRecord(const tstring& time, const tstring& terminal, const tstring& message) {
    return FormatText(L"%ls %ls %ls", time.c_str(), terminal.c_str(), message.c_str());
}

tstring CTrafficLog::ParseRecord(const tstring& time, const tstring& hex, const tstring& description) {
    tstring desc = description;
    ReplaceAll(desc, L"</h3><br>", L"</h3>\r\n");
    ReplaceAll(desc, L"<br>", L"<br>\r\n");
    return FormatText(L"<h3>%ls<br>\r\n%ls</h3>\r\n%ls<br>\r\n", time.c_str(), hex.c_str(), desc.c_str());
}

tstring CTrafficLog::AlarmRecord(const tstring& time, const tstring& terminal, const tstring& hex) {
    return FormatText(L"%ls %ls\n%ls\n", time.c_str(), terminal.c_str(), hex.c_str());
}

tstring CTrafficLog::TaskRecord(const tstring& time, const tstring& terminal, std::uint32_t di, const tstring& hex) {
    return FormatText(L"%ls %ls 任务0x%08X\n%ls\n", time.c_str(), terminal.c_str(), di, hex.c_str());
}

tstring CTrafficLog::FileName(Kind kind, const CDateTime& when) { return FormatText(kFileFormats[kind], when.GetDay()); }

void CTrafficLog::Append(Kind kind, const CDateTime& when, const tstring& record) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::FILE*& file = m_files[kind];
    if (file != nullptr && m_iDay[kind] != when.GetDay()) {
        std::fclose(file);
        file = nullptr;
    }
    if (file == nullptr) {
        EnsureFolder(m_strFolder);
        file = std::fopen(ToPath(m_strFolder + FileName(kind, when)).c_str(), "ab");
        m_iDay[kind] = when.GetDay();
        if (file == nullptr) {
            NoteFailure();
            return;
        }
    }
    std::string bytes;
    if (m_bSeparatorDue[kind]) {
        bytes = "\r\n\r\n" + std::string(static_cast<std::size_t>(kSeparatorWidth[kind]), '-') + "\r\n\r\n";
        m_bSeparatorDue[kind] = false;
    }
    bytes += ToUtf8(record);
    bytes += "\r\n";
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) NoteFailure();
}

tstring CTrafficLog::WriteStream(const CDateTime& when, const tstring& terminal, const tstring& type, bool received,
                                 const bstring& frame) {
    tstring record = StreamRecord(TrafficText::TimeText(when), terminal, type, received, TrafficText::HexText(frame));
    Append(Stream, when, record);
    return record;
}

tstring CTrafficLog::WriteRaw(const CDateTime& when, const tstring& terminal, bool received, const bstring& bytes) {
    tstring record = RawRecord(TrafficText::TimeText(when), terminal, received, TrafficText::HexText(bytes));
    Append(Raw, when, record);
    return record;
}

tstring CTrafficLog::WriteTrace(const CDateTime& when, const tstring& terminal, const tstring& message) {
    tstring record = TraceRecord(TrafficText::TimeText(when), terminal, message);
    Append(Trace, when, record);
    return record;
}

tstring CTrafficLog::WriteParse(const CDateTime& when, const bstring& frame, const tstring& description) {
    tstring record = ParseRecord(TrafficText::TimeText(when), TrafficText::HexText(frame), description);
    Append(Parse, when, record);
    return record;
}

tstring CTrafficLog::WriteAlarm(const CDateTime& when, const tstring& terminal, const bstring& frame) {
    tstring record = AlarmRecord(TrafficText::TimeText(when), terminal, TrafficText::HexText(frame));
    Append(Alarm, when, record);
    return record;
}

tstring CTrafficLog::WriteTask(const CDateTime& when, const tstring& terminal, std::uint32_t di, const bstring& frame) {
    tstring record = TaskRecord(TrafficText::TimeText(when), terminal, di, TrafficText::HexText(frame));
    Append(Task, when, record);
    return record;
}

void CTrafficLog::Flush() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Records are handed to the system here, so this is where a full disk shows.
    for (std::FILE* file : m_files)
        if (file != nullptr && std::fflush(file) != 0) {
            NoteFailure();
            std::clearerr(file);
        }
}

void CTrafficLog::NoteFailure() {
    ++m_uFailed;
    m_iLastFailure = errno;
}
