#include "rule/CTrafficLog.h"

#include <cerrno>
#include <initializer_list>
#include <string_view>

#include "codec/CBaseDataType.h"
#include "link/CClientContext.h"
#include "platform/Home.h"
#include "platform/Text.h"
#include "rule/CFrameDesc.h"
#include "rule/CFrameParser.h"
#include "rule/ZelProtocol.h"

namespace {

using ZelFrame::kAfnConfirm;
using ZelFrame::kAfnLinkCheck;
using ZelFrame::kDiConfirm;

const wchar_t* const kFileFormats[CTrafficLog::KindCount] = {
    L"StreamData-%02d.txt",   L"RawStreamData-%02d.txt", L"TraceData-%02d.txt",
    L"StreamParse-%02d.html", L"alarmdata-%02d.txt",     L"taskdata-%02d.txt",
};

constexpr std::size_t kFileBuffer = 64 * 1024;

// Hyphens of the separator that opens each text log's first record after start-up.
constexpr int kSeparatorWidth[CTrafficLog::KindCount] = {117, 116, 115, 0, 0, 0};

const wchar_t* DirectionText(bool received) {
    return received ? L"收" : L"发";
}

// Joins the parts of a record into one text, sized once. The records are written by the thousand
// per second under load, so they are put together piece by piece rather than through wide printf.
tstring Join(std::initializer_list<std::wstring_view> parts) {
    std::size_t size = 0;
    for (std::wstring_view part : parts) size += part.size();
    tstring out;
    out.reserve(size);
    for (std::wstring_view part : parts) out.append(part);
    return out;
}

// Hands the description on in pieces with a line end after each break, and after a heading's
// break instead of that break: "</h3><br>" becomes "</h3>\r\n", every other "<br>" "<br>\r\n".
template <class Emit>
void EmitDescriptionLines(std::wstring_view desc, Emit&& emit) {
    static constexpr std::wstring_view kHeadingBreak = L"</h3><br>";
    static constexpr std::wstring_view kBreak = L"<br>";
    std::size_t done = 0;
    for (std::size_t pos = desc.find(L'<'); pos != std::wstring_view::npos; pos = desc.find(L'<', pos)) {
        const std::wstring_view rest = desc.substr(pos);
        if (rest.substr(0, kHeadingBreak.size()) == kHeadingBreak) {
            emit(desc.substr(done, pos - done));
            emit(L"</h3>\r\n");
            pos = done = pos + kHeadingBreak.size();
        } else if (rest.substr(0, kBreak.size()) == kBreak) {
            pos += kBreak.size();
            emit(desc.substr(done, pos - done));
            emit(L"\r\n");
            done = pos;
        } else {
            ++pos;
        }
    }
    emit(desc.substr(done));
}

// The same line ends over the description tree's HTML pieces, each laid out alone. That gives the
// bytes the whole HTML gives, because no "<br>" or "</h3><br>" can run across the edge of a piece:
// every template keeps those tags whole, and no template puts an argument right after "<", "<b" or
// "<br", or "<br>", "br>", "r>" or ">" right after an argument.
template <class Emit>
void EmitDescriptionPieces(const CFrameDesc& description, Emit&& emit) {
    description.ForEachHtmlPiece([&emit](std::wstring_view piece, bool) { EmitDescriptionLines(piece, emit); });
}

void AppendUtf8View(std::string& out, std::wstring_view text) {
    AppendUtf8(out, text.data(), text.size());
}

// A confirmation frame's name by its one result byte, or null.
const wchar_t* ConfirmName(const CFrameParser& parser) {
    if (parser.IsValid() != 1 || parser.m_afn != kAfnConfirm || parser.m_di.GetDWordValue() != kDiConfirm)
        return nullptr;
    const bstring data = parser.m_appData.GetData();
    if (data.size() != 1) return nullptr;
    if (data[0] == 0) return L"肯定确认帧";
    if (data[0] == 1) return L"否定确认帧";
    return nullptr;
}

}  // namespace

namespace TrafficText {

tstring TimeText(const CDateTime& when) {
    // Every record carries the time, and it changes once a second: keep the last text per thread.
    thread_local std::int64_t lastSeconds = 0;
    thread_local tstring lastText;
    if (!when.IsValid()) return CLTime(when, CLTime::TIME_YMDHMS, 1).GetString();
    const std::int64_t seconds = when.GetSerialSeconds();
    if (lastText.empty() || seconds != lastSeconds) {
        lastText = CLTime(when, CLTime::TIME_YMDHMS, 1).GetString();
        lastSeconds = seconds;
    }
    return lastText;
}

tstring HexText(const bstring& frame) {
    return BytesToHex(frame);
}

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
            case ZelFrame::kDiLogin:
                return L"登录帧";
            case ZelFrame::kDiHeartbeat:
                return L"心跳帧";
            case ZelFrame::kDiLogout:
                return L"退出帧";
            default:
                break;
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
        case kLinkSerial:
            return FormatText(L"终端串口(%ls)已经打开，无需登录", ctx->GetClientIPort().c_str());
        case kLinkUdpOut:
            return FormatText(L"终端UDP(%ls)已经建立，默认登录", ctx->GetClientIPort().c_str());
        case kLinkTcpOut:
            if (ctx->NeedLogin() == 0)
                return FormatText(L"终端TCP(%ls)已经建立连接，不需登录", ctx->GetClientIPort().c_str());
            break;
        default:
            break;
    }
    return L"终端已经连接，但未登录";
}

tstring DisconnectText(LPARAM param, int lastError, unsigned systemError) {
    return FormatText(param != 0 ? L"终端已经掉线(%d %08X)" : L"连接故障掉线(%d %08X)", lastError, systemError);
}

tstring LoginText(const tstring& linkKey) {
    return FormatText(L"%ls:终端已经成功登录", linkKey.c_str());
}
tstring HeartbeatText(const tstring& linkKey) {
    return FormatText(L"%ls:终端心跳", linkKey.c_str());
}
tstring DisconnectAllText() {
    return L"终端已经退出";
}
tstring AllTerminalsText() {
    return L"所有终端";
}

std::uint32_t FirstDi(const CFrameParser& parser) {
    return parser.IsValid() == 1 ? parser.m_di.GetDWordValue() : 0;
}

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
    return Join({time, L" ", terminal, L" ", type, L"[", DirectionText(received), L"]\t", hex});
}

tstring CTrafficLog::RawRecord(const tstring& time, const tstring& terminal, bool received, const tstring& hex) {
    return Join({time, L" ", terminal, L"[", DirectionText(received), L"]\t", hex});
}

tstring CTrafficLog::TraceRecord(const tstring& time, const tstring& terminal, const tstring& message) {
    return Join({time, L" ", terminal, L" ", message});
}

tstring CTrafficLog::ParseRecord(const tstring& time, const tstring& hex, const tstring& description) {
    tstring out;
    out.reserve(time.size() + hex.size() + description.size() + description.size() / 8 + 32);
    out.append(L"<h3>").append(time).append(L"<br>\r\n").append(hex).append(L"</h3>\r\n");
    EmitDescriptionLines(description, [&out](std::wstring_view piece) { out.append(piece); });
    out.append(L"<br>\r\n");
    return out;
}

tstring CTrafficLog::ParseRecord(const tstring& time, const tstring& hex, const CFrameDesc& description) {
    tstring out;
    out.append(L"<h3>").append(time).append(L"<br>\r\n").append(hex).append(L"</h3>\r\n");
    EmitDescriptionPieces(description, [&out](std::wstring_view piece) { out.append(piece); });
    out.append(L"<br>\r\n");
    return out;
}

tstring CTrafficLog::AlarmRecord(const tstring& time, const tstring& terminal, const tstring& hex) {
    return FormatText(L"%ls %ls\n%ls\n", time.c_str(), terminal.c_str(), hex.c_str());
}

tstring CTrafficLog::TaskRecord(const tstring& time, const tstring& terminal, std::uint32_t di, const tstring& hex) {
    return FormatText(L"%ls %ls 任务0x%08X\n%ls\n", time.c_str(), terminal.c_str(), di, hex.c_str());
}

tstring CTrafficLog::FileName(Kind kind, const CDateTime& when) {
    return FormatText(kFileFormats[kind], when.GetDay());
}

std::FILE* CTrafficLog::FileFor(Kind kind, const CDateTime& when) {
    std::FILE*& file = m_files[kind];
    if (file != nullptr && m_iDay[kind] != when.GetDay()) {
        std::fclose(file);
        file = nullptr;
    }
    if (file == nullptr) {
        EnsureFolder(m_strFolder);
        file = std::fopen(ToPath(m_strFolder + FileName(kind, when)).c_str(), "ab");
        m_iDay[kind] = when.GetDay();
        if (file == nullptr) return nullptr;
        // A larger buffer than stdio's 4 KB: under load a batch holds thousands of records, and
        // Flush() still hands each batch to the file.
        if (!m_buffers[kind]) m_buffers[kind] = std::make_unique<char[]>(kFileBuffer);
        std::setvbuf(file, m_buffers[kind].get(), _IOFBF, kFileBuffer);
    }
    return file;
}

template <class Fill>
void CTrafficLog::AppendWith(Kind kind, const CDateTime& when, Fill&& fill) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::FILE* file = FileFor(kind, when);
    if (file == nullptr) {
        NoteFailure();
        return;
    }
    std::string& bytes = m_bytes;  // kept between records: no allocation per record
    bytes.clear();
    if (m_bSeparatorDue[kind]) {
        bytes.append("\r\n\r\n").append(static_cast<std::size_t>(kSeparatorWidth[kind]), '-').append("\r\n\r\n");
        m_bSeparatorDue[kind] = false;
    }
    fill(bytes);
    bytes += "\r\n";
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) NoteFailure();
}

void CTrafficLog::Append(Kind kind, const CDateTime& when, const tstring& record) {
    AppendWith(kind, when, [&record](std::string& bytes) { AppendUtf8(bytes, record); });
}

tstring CTrafficLog::WriteStream(const CDateTime& when, const tstring& terminal, const tstring& type, bool received,
                                 const bstring& frame) {
    tstring record = StreamRecord(TrafficText::TimeText(when), terminal, type, received, TrafficText::HexText(frame));
    Append(Stream, when, record);
    return record;
}

void CTrafficLog::WriteRaw(const CDateTime& when, const tstring& terminal, bool received, const bstring& bytes) {
    // Put together in UTF-8 straight away: the same text as RawRecord() without the wide copy.
    const tstring time = TrafficText::TimeText(when);
    AppendWith(Raw, when, [&](std::string& out) {
        AppendUtf8(out, time);
        out += ' ';
        AppendUtf8(out, terminal);
        out += '[';
        AppendUtf8View(out, DirectionText(received));
        out += "]\t";
        AppendHex(out, bytes);
    });
}

tstring CTrafficLog::WriteTrace(const CDateTime& when, const tstring& terminal, const tstring& message) {
    tstring record = TraceRecord(TrafficText::TimeText(when), terminal, message);
    Append(Trace, when, record);
    return record;
}

namespace {

// A parse record: the time and the frame in a heading, then the description, whose pieces `emit`
// hands to the writer it is given.
template <class Emit>
void AppendParseRecord(std::string& out, const tstring& time, const bstring& frame, Emit emit) {
    out += "<h3>";
    AppendUtf8(out, time);
    out += "<br>\r\n";
    AppendHex(out, frame);
    out += "</h3>\r\n";
    emit([&out](std::wstring_view piece) { AppendUtf8View(out, piece); });
    out += "<br>\r\n";
}

}  // namespace

void CTrafficLog::WriteParse(const CDateTime& when, const bstring& frame, const tstring& description) {
    // The largest record by far (a frame's description runs to a kilobyte): written in UTF-8
    // straight away, the same text as ParseRecord().
    const tstring time = TrafficText::TimeText(when);
    AppendWith(Parse, when, [&](std::string& out) {
        AppendParseRecord(out, time, frame, [&](auto write) { EmitDescriptionLines(description, write); });
    });
}

void CTrafficLog::WriteParse(const CDateTime& when, const bstring& frame, const CFrameDesc& description) {
    const tstring time = TrafficText::TimeText(when);
    AppendWith(Parse, when, [&](std::string& out) {
        AppendParseRecord(out, time, frame, [&](auto write) { EmitDescriptionPieces(description, write); });
    });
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
