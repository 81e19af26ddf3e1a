// The traffic records shared by the output window and the headless master station: row texts,
// frame type names, the record formats, separators, day naming and UTF-8 files.

#include <cstdio>

#include "EngineFixture.h"
#include "catalog/CDataSetManager.h"
#include "platform/Text.h"
#include "rule/CFrameParser.h"
#include "rule/CTrafficLog.h"

namespace {

// Returns the file's bytes as stored, so the checks below compare UTF-8 text, CRLF line ends and
// separators byte for byte.
std::string ReadAll(const tstring& path) {
    std::string bytes;
    ReadFileBytes(ToPath(path), bytes);
    return bytes;
}

}  // namespace

// Each row gives the expected received and sent type names. A null entry means the function must
// fall back to the AFN name the parser reports, so only the two confirmation frames have their own
// name on the sent side.
TEST(TrafficText, FrameTypes) {
    const struct {
        const char* name;
        bstring frame;
        const wchar_t* received;
        const wchar_t* sent;
    } rows[] = {
        {"login", LoginFrame(), L"登录帧", nullptr},
        {"heartbeat", HeartbeatFrame(), L"心跳帧", nullptr},
        {"logout", TerminalFrame(0xC9, kAddr1, 0, 0x02, 0x70, "00 00 02 10 00 E0"), L"退出帧", nullptr},
        {"positive confirmation", TerminalFrame(0x0B, kAddr1, 0, 0x00, 0x60, "00 00 00 00 00 E0 00"), L"肯定确认帧",
         L"肯定确认帧"},
        {"negative confirmation", TerminalFrame(0x0B, kAddr1, 0, 0x00, 0x60, "00 00 00 00 00 E0 01"), L"否定确认帧",
         L"否定确认帧"},
        {"confirmation with two data bytes keeps the AFN name",
         TerminalFrame(0x0B, kAddr1, 0, 0x00, 0x60, "00 00 00 00 00 E0 00 00"), nullptr, nullptr},
        {"read parameters", TerminalFrame(0x4B, kAddr1, 1, 0x0A, 0x60, "00 00 01 00 00 E0"), nullptr, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CFrameParser parser(row.frame, nullptr);
        // ASSERT_EQ inside the loop ends the whole test at the first invalid frame, not just that
        // row; SCOPED_TRACE puts the row's name into any failure message.
        ASSERT_EQ(parser.IsValid(), 1);
        EXPECT_EQ(TrafficText::ReceivedFrameType(parser), row.received ? row.received : parser.GetFrameAfn());
        EXPECT_EQ(TrafficText::SentFrameType(parser), row.sent ? row.sent : parser.GetFrameAfn());
    }
}

// Pins the exact text of each record kind. The received flag picks the bracketed marker after the
// name, alarm and task records end in bare "\n", and a parse record puts "\r\n" after every "<br>"
// and "</h3>" of the description.
TEST(TrafficText, RecordFormats) {
    const tstring time = L"2026-03-05 10:07:12";
    EXPECT_EQ(CTrafficLog::StreamRecord(time, L"440100000001", L"登录帧", true, L"68 01"),
              L"2026-03-05 10:07:12 440100000001 登录帧[收]\t68 01");
    EXPECT_EQ(CTrafficLog::RawRecord(time, L"10.0.0.5:4001", false, L"68 01"),
              L"2026-03-05 10:07:12 10.0.0.5:4001[发]\t68 01");
    EXPECT_EQ(CTrafficLog::TraceRecord(time, L"Trace", L"终端心跳"), L"2026-03-05 10:07:12 Trace 终端心跳");
    EXPECT_EQ(CTrafficLog::ParseRecord(time, L"68 01", L"<h3>A</h3><br>x<br>y"),
              L"<h3>2026-03-05 10:07:12<br>\r\n68 01</h3>\r\n<h3>A</h3>\r\nx<br>\r\ny<br>\r\n");
    EXPECT_EQ(CTrafficLog::AlarmRecord(time, L"T", L"68"), L"2026-03-05 10:07:12 T\n68\n");
    // The task DI is printed as "0x" followed by eight uppercase hex digits.
    EXPECT_EQ(CTrafficLog::TaskRecord(time, L"T", 0xE0000301u, L"68"), L"2026-03-05 10:07:12 T 任务0xE0000301\n68\n");
    // File names carry only the day of the month, zero-padded to two digits, as the first-of-month
    // case with "01" shows.
    EXPECT_EQ(CTrafficLog::FileName(CTrafficLog::Stream, CDateTime(2026, 3, 5, 0, 0, 0)), L"StreamData-05.txt");
    EXPECT_EQ(CTrafficLog::FileName(CTrafficLog::Raw, CDateTime(2026, 3, 15, 0, 0, 0)), L"RawStreamData-15.txt");
    EXPECT_EQ(CTrafficLog::FileName(CTrafficLog::Trace, CDateTime(2026, 3, 31, 0, 0, 0)), L"TraceData-31.txt");
    EXPECT_EQ(CTrafficLog::FileName(CTrafficLog::Parse, CDateTime(2026, 3, 1, 0, 0, 0)), L"StreamParse-01.html");
    EXPECT_EQ(TrafficText::TimeText(CDateTime(2026, 3, 5, 10, 7, 12)), time);
    // Only whether the first argument is zero changes the wording; the second appears in decimal
    // and the third as eight hex digits.
    EXPECT_EQ(TrafficText::DisconnectText(5, 104, 0x2F), L"终端已经掉线(104 0000002F)");
    EXPECT_EQ(TrafficText::DisconnectText(0, 104, 0x2F), L"连接故障掉线(104 0000002F)");
}

TEST_F(EngineTest, RowTextsFromTheLink) {
    InitRule();
    const struct {
        const char* name;
        int kind;
        std::string settings;
        const wchar_t* text;
    } rows[] = {
        {"serial", kLinkSerial, "", L"终端串口(COM3:9600)已经打开，无需登录"},
        {"outgoing datagram", kLinkUdpOut, "", L"终端UDP(10.0.0.5:9600)已经建立，默认登录"},
        {"outgoing TCP without login", kLinkTcpOut, "ClientLogin=0\n", L"终端TCP(10.0.0.5:9600)已经建立连接，不需登录"},
        {"outgoing TCP with login", kLinkTcpOut, "ClientLogin=1\n", L"终端已经连接，但未登录"},
        {"accepted", kLinkAccepted, "", L"终端已经连接，但未登录"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Settings are rewritten and the rule is initialised again before each connect, so one
        // row's ClientLogin value cannot carry into the next; the two outgoing TCP rows differ
        // only in it.
        WriteSettings(row.settings);
        InitRule();
        // Serial links are given a port name in place of an address.
        CClientContext* ctx = Connect(row.kind, row.kind == kLinkSerial ? "COM3" : "10.0.0.5", 9600);
        EXPECT_EQ(TrafficText::ConnectText(ctx), row.text);
    }
    // Before its login a link is shown by the address its frames carry, afterwards by its identity.
    CClientContext* ctx = Connect(kLinkAccepted, "10.0.0.6", 4006);
    // A logout frame carrying its own address, so the two checks below show whether the text comes
    // from the frame or from the identity set on the link.
    const bstring other = TerminalFrame(0xC9, "00 01 44 09 00 00", 0, 0x02, 0x70, "00 00 01 10 00 E0");
    CFrameParser parser(other, nullptr);
    EXPECT_EQ(TrafficText::ReceivedTerminalText(ctx, parser), L"440100000009");
    ctx->SetClientID(kId1);
    EXPECT_EQ(TrafficText::ReceivedTerminalText(ctx, parser), kId1);
}

// The blocks below write to one folder in turn, and later checks depend on the day files that
// earlier blocks left behind.
TEST_F(EngineTest, LogFilesSeparatorsAndDays) {
    const tstring folder = m_strHome + L"Logs/";
    const CDateTime day5(2026, 3, 5, 10, 7, 12);
    const CDateTime day6(2026, 3, 6, 0, 0, 1);
    {
        // The day-6 record is a later record of this same log, which the separator check near the
        // end relies on.
        CTrafficLog log(folder);
        log.WriteStream(day5, L"终端", L"登录帧", true, LoginFrame());
        log.WriteStream(day5, L"终端", L"心跳帧", true, HeartbeatFrame());
        log.WriteRaw(day5, L"10.0.0.5:4001", false, Hex("68 00"));
        log.WriteTrace(day5, L"Trace", L"消息");
        log.WriteParse(day5, Hex("68"), L"<br>");
        log.WriteStream(day6, L"终端", L"心跳帧", true, HeartbeatFrame());
        log.Flush();
        EXPECT_EQ(log.GetFailedWrites(), 0u);
    }
    const std::string stream = ReadAll(folder + L"StreamData-05.txt");
    const std::string separator = "\r\n\r\n" + std::string(117, '-') + "\r\n\r\n";
    // rfind with position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(stream.rfind(separator, 0), 0u) << "the first record after start-up opens with the separator";
    EXPECT_EQ(stream.find(separator, 1), std::string::npos) << "later records have none";
    EXPECT_NE(stream.find("2026-03-05 10:07:12 终端 登录帧[收]\t" + ToUtf8(BytesToHex(LoginFrame())) + "\r\n"),
              std::string::npos);
    // Each record kind has its own separator length, so every file is compared with its own dash
    // count.
    EXPECT_EQ(ReadAll(folder + L"RawStreamData-05.txt"),
              "\r\n\r\n" + std::string(116, '-') + "\r\n\r\n2026-03-05 10:07:12 10.0.0.5:4001[发]\t68 00\r\n");
    EXPECT_EQ(ReadAll(folder + L"TraceData-05.txt"),
              "\r\n\r\n" + std::string(115, '-') + "\r\n\r\n2026-03-05 10:07:12 Trace 消息\r\n");
    // A parse record is followed by one extra "\r\n" in the file.
    EXPECT_EQ(ReadAll(folder + L"StreamParse-05.html"),
              "<h3>2026-03-05 10:07:12<br>\r\n68</h3>\r\n<br>\r\n<br>\r\n\r\n");
    // Raw and description records are put together in UTF-8 directly: the same text as the record
    // functions give, also for breaks next to each other, stray '<' and wide characters.
    {
        // Two breaks in a row, a '<' that starts no tag and an unclosed "<br" check that the
        // direct UTF-8 path splits lines exactly as ParseRecord does.
        const tstring desc = L"<h3>帧</h3><br><br>a<b<br</h3><br>c<br>";
        CTrafficLog log(folder);
        log.WriteParse(day6, Hex("68 16"), desc);
        log.WriteRaw(day6, L"终端A", true, Hex("01 FF"));
        log.Flush();
        const tstring time = TrafficText::TimeText(day6);
        EXPECT_EQ(ReadAll(folder + L"StreamParse-06.html"),
                  ToUtf8(CTrafficLog::ParseRecord(time, L"68 16", desc)) + "\r\n");
        EXPECT_EQ(
            CTrafficLog::ParseRecord(time, L"68 16", desc),
            L"<h3>2026-03-06 00:00:01<br>\r\n68 16</h3>\r\n<h3>帧</h3>\r\n<br>\r\na<b<br</h3>\r\nc<br>\r\n<br>\r\n");
        const std::string raw = ReadAll(folder + L"RawStreamData-06.txt");
        // Starting at the first timestamp skips the separator this new log writes before its first
        // record.
        EXPECT_EQ(raw.substr(raw.find("2026")),
                  ToUtf8(CTrafficLog::RawRecord(time, L"终端A", true, L"01 FF")) + "\r\n");
    }
    // Written from the description tree, the record has the bytes written from its HTML.
    {
        CDataSetManager manager;
        manager.LoadDataListSet(0);
        for (const bstring& frame : {LoginFrame(), HeartbeatFrame()}) {
            CFrameParser parser(frame, &manager);
            // Both logs are created anew for each frame, so in both files every record opens with
            // its own separator and the two files stay comparable.
            CTrafficLog fromHtml(folder + L"html/");
            CTrafficLog fromTree(folder + L"tree/");
            fromHtml.WriteParse(day6, frame, parser.GetParseDetail());
            fromTree.WriteParse(day6, frame, parser.GetDescription());
        }
        const std::string html = ReadAll(folder + L"html/StreamParse-06.html");
        EXPECT_NE(html.find("报文解析详情</h3>\r\n<hr color=blue><br>\r\n"), std::string::npos) << html;
        // Byte equality of the two files is the real check; the find above only confirms that the
        // HTML path produced the detail heading.
        EXPECT_EQ(ReadAll(folder + L"tree/StreamParse-06.html"), html);
    }
    // The next day's file takes the record, without a second separator.
    EXPECT_EQ(ReadAll(folder + L"StreamData-06.txt").substr(0, 4), "2026");

    // A new run appends, and opens with the separator again.
    {
        // No Flush is called in this block, so the record has to reach the file by the time the
        // log is destroyed.
        CTrafficLog log(folder);
        log.WriteStream(day5, L"终端", L"心跳帧", true, HeartbeatFrame());
    }
    const std::string again = ReadAll(folder + L"StreamData-05.txt");
    EXPECT_EQ(again.substr(0, stream.size()), stream);
    // The new separator must sit exactly where the previous run's content ended.
    EXPECT_EQ(again.find(separator, stream.size()), stream.size());
}
