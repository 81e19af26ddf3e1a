// Captures read and written: vardeko-cli parse --pcap on capture files made byte by byte (TCP
// segments split, retransmitted, reordered and lost; several link types; a file cut short; another
// protocol), and the pcapng files of CPcapngWriter read back by parse and by tshark.

#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <map>
#include <random>
#include <thread>

#include "cli/tests/CaptureSupport.h"
#include "platform/TraceLog.h"
#include "rule/CPcapngWriter.h"

using namespace capture_test;

namespace {

const bstring kLogin = Frame("C9 00 01 44 01 00 00 00 02 70 00 00 00 10 00 E0 01 00");
const bstring kConfirm = Frame("0B 00 01 44 01 00 00 00 00 60 00 00 00 00 00 E0 00");
const bstring kHeartbeat = Frame("C9 00 01 44 01 00 00 00 02 71 00 00 01 10 00 E0");
const bstring kRead = Frame("4B 00 01 44 01 00 00 00 0A 72 00 00 30 01 00 E0");
const bstring kAnswer = Frame("88 00 01 44 01 00 00 00 0A 62 00 00 30 01 00 E0 45 30 12 06 05 13");

const std::string kTerminal = V4(10, 0, 0, 5);
const std::string kMaster = V4(10, 0, 0, 1);

struct SExpected {
    bstring frame;
    const char* direction;  // "in": to the master station
};

SRun Parse(const fs::path& capture, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"parse", "--builtin", "--pcap", capture.string()};
    args.insert(args.end(), more.begin(), more.end());
    return RunProgram(VARDEKO_CLI_PATH, args);
}

// The frames of `parse --json` output, in order, against the expected ones.
void ExpectFrames(const SRun& run, const std::vector<SExpected>& expected) {
    const std::vector<nlohmann::json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), expected.size()) << run.out << run.err;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(lines[i].value("hex", ""), BytesToHexA(expected[i].frame));
        EXPECT_EQ(lines[i].value("direction", ""), expected[i].direction);
    }
}

}  // namespace

// One connection whose segments arrive split, twice, out of order and overlapping, with sequence
// numbers that wrap: the frames come out whole, once each, in stream order, with the capture's
// time and ends and the right direction, with and without the master station's port.
TEST(CaptureRead, SplitRetransmittedReorderedAndOverlappingSegments) {
    CTempDir dir;
    CTcpTalk talk(kTerminal, 40001, kMaster, 5000);
    CPcapFile pcap;
    std::int64_t t = 1700000000000000;
    pcap.Add(t++, talk.Syn(true));
    pcap.Add(t++, talk.Syn(false));
    const std::string login = Str(kLogin);
    // The login in three pieces: the third comes before the second, the second twice.
    const std::uint32_t loginSeq = talk.NextSeq(true);
    const std::string first = talk.Data(true, login.substr(0, 7));
    const std::string second = talk.Data(true, login.substr(7, 9));
    const std::string third = talk.Data(true, login.substr(16));
    pcap.Add(t++, first);
    pcap.Add(t++, third);
    pcap.Add(t++, second);
    pcap.Add(t++, second);
    // The master's confirmation and read request in one segment.
    pcap.Add(t++, talk.Data(false, Str(kConfirm) + Str(kRead)));
    // The heartbeat and the answer: a segment overlapping the end of the login (a retransmission
    // that took more data with it), then the rest of the answer.
    const std::string rest = Str(kHeartbeat) + Str(kAnswer);
    const std::uint32_t restSeq = talk.NextSeq(true);
    talk.Data(true, rest);
    pcap.Add(t++, talk.At(true, loginSeq + 10, login.substr(10) + rest.substr(0, 20)));
    pcap.Add(t++, talk.At(true, restSeq + 20, rest.substr(20)));
    pcap.Add(t++, talk.At(true, restSeq + 5, rest.substr(5, 30)));  // an old copy: nothing new
    pcap.Save(dir / "talk.pcap");

    const std::vector<SExpected> expected = {
        {kLogin, "in"}, {kConfirm, "out"}, {kRead, "out"}, {kHeartbeat, "in"}, {kAnswer, "in"}};
    for (const auto& ports : std::vector<std::vector<std::string>>{{"--port", "5000"}, {"--ports", "4000-6000"}, {}}) {
        SCOPED_TRACE(ports.empty() ? "no port" : ports[0]);
        std::vector<std::string> args{"--json"};
        args.insert(args.end(), ports.begin(), ports.end());
        const SRun run = Parse(dir / "talk.pcap", args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        ExpectFrames(run, expected);
        const std::vector<nlohmann::json> lines = JsonLines(run.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].value("link", ""), "10.0.0.5:40001");
        EXPECT_EQ(lines[0].value("src", ""), "10.0.0.5:40001");
        EXPECT_EQ(lines[0].value("dst", ""), "10.0.0.1:5000");
        EXPECT_EQ(lines[0].value("packet", 0), 5);  // the login is whole with the second piece
        EXPECT_EQ(lines[0].value("time", ""), "2023-11-14T22:13:20.000004Z");
        EXPECT_EQ(lines[1].value("link", ""), "10.0.0.5:40001");
        EXPECT_EQ(lines[1].value("terminal", ""), "440100000001");
    }
    // The brief form and the text form see the same frames.
    const SRun brief = Parse(dir / "talk.pcap", {"--json", "--brief", "--port", "5000"});
    EXPECT_EQ(brief.status, 0) << brief.err;
    ExpectFrames(brief, expected);
    EXPECT_EQ(JsonLines(brief.out)[4].value("di", ""), "E0000130");
    const SRun text = Parse(dir / "talk.pcap", {"--text", "--port", "5000"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("10.0.0.5:40001[收]\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("10.0.0.5:40001[发]\n"), std::string::npos) << text.out;
}

// A segment that never arrives: the frame it cut through is lost and said to be, the frames after
// it are still read, and the status says that data was missing.
TEST(CaptureRead, ALostSegmentIsAGap) {
    CTempDir dir;
    CTcpTalk talk(kTerminal, 40002, kMaster, 5000);
    CPcapFile pcap;
    std::int64_t t = 1700000000000000;
    pcap.Add(t++, talk.Syn(true));
    const std::string login = Str(kLogin);
    pcap.Add(t++, talk.Data(true, login.substr(0, 10)));
    talk.Data(true, login.substr(10, 5));  // lost
    pcap.Add(t++, talk.Data(true, login.substr(15) + Str(kHeartbeat)));
    pcap.Add(t++, talk.Data(true, Str(kAnswer)));
    pcap.Save(dir / "gap.pcap");

    const SRun run = Parse(dir / "gap.pcap", {"--json", "--port", "5000"});
    EXPECT_EQ(run.status, 1);
    ExpectFrames(run, {{kHeartbeat, "in"}, {kAnswer, "in"}});
    EXPECT_NE(run.err.find("10.0.0.5:40002 > 10.0.0.1:5000: 5 bytes of the stream never came"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("the 10 bytes of the frame under way are dropped"), std::string::npos) << run.err;
}

// Link types, IP versions and transports, each with frames to find.
TEST(CaptureRead, LinkTypesAndTransports) {
    CTempDir dir;
    const std::string tcp = TcpHeader(40003, 5000, 7, kAck | kPsh) + Str(kLogin);
    const std::string reply = TcpHeader(5000, 40003, 99, kAck | kPsh) + Str(kConfirm);
    const std::string v6a(15, '\0'), v6b = std::string(15, '\0');
    const std::string udpFrame = Str(kHeartbeat);
    struct SCase {
        const char* name;
        std::uint32_t linkType;
        std::vector<std::string> packets;
        std::vector<SExpected> frames;
        const char* link;
    };
    // Linux cooked headers: v1 (16 bytes, protocol last) and v2 (20 bytes, protocol first).
    std::string sll(14, '\0');
    Put16(sll, 0x0800);
    std::string sll2;
    Put16(sll2, 0x0800);
    sll2 += std::string(18, '\0');
    const std::vector<SCase> cases = {
        {"Ethernet with a VLAN tag",
         1,
         {Ethernet(Ipv4(kTerminal, kMaster, 6, tcp), false, true), Ethernet(Ipv4(kMaster, kTerminal, 6, reply))},
         {{kLogin, "in"}, {kConfirm, "out"}},
         "10.0.0.5:40003"},
        {"Linux cooked", 113, {sll + Ipv4(kTerminal, kMaster, 6, tcp)}, {{kLogin, "in"}}, "10.0.0.5:40003"},
        {"Linux cooked v2", 276, {sll2 + Ipv4(kTerminal, kMaster, 6, tcp)}, {{kLogin, "in"}}, "10.0.0.5:40003"},
        {"raw IP", 101, {Ipv4(kTerminal, kMaster, 6, tcp)}, {{kLogin, "in"}}, "10.0.0.5:40003"},
        {"IPv6 over Ethernet",
         1,
         {Ethernet(Ipv6(v6a + '\x05', v6b + '\x01', 6, tcp), true)},
         {{kLogin, "in"}},
         "[::5]:40003"},
        // A frame split over two datagrams: the splitter takes no notice of datagram edges.
        {"UDP",
         1,
         {Ethernet(Ipv4(kTerminal, kMaster, 17, UdpHeader(40004, 5000, 10) + udpFrame.substr(0, 10))),
          Ethernet(Ipv4(kTerminal, kMaster, 17, UdpHeader(40004, 5000, udpFrame.size() - 10) + udpFrame.substr(10)))},
         {{kHeartbeat, "in"}},
         "10.0.0.5:40004"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPcapFile pcap(c.linkType);
        std::int64_t t = 1700000000000000;
        for (const std::string& packet : c.packets) pcap.Add(t++, packet);
        pcap.Save(dir / "case.pcap");
        const SRun run = Parse(dir / "case.pcap", {"--json", "--port", "5000"});
        EXPECT_EQ(run.status, 0) << run.err;
        ExpectFrames(run, c.frames);
        const std::vector<nlohmann::json> lines = JsonLines(run.out);
        if (!lines.empty()) {
            EXPECT_EQ(lines[0].value("link", ""), c.link);
        }
    }
}

// Captures that cannot be read as a whole, or hold no frame: a clear message and status 1.
TEST(CaptureRead, BadCapturesAreNamed) {
    CTempDir dir;
    CTcpTalk talk(kTerminal, 40005, kMaster, 5000);
    CPcapFile frames;
    frames.Add(1700000000000000, talk.Data(true, Str(kLogin)));
    frames.Add(1700000000000001, talk.Data(true, Str(kHeartbeat)));
    // The second packet cut in the middle, as a capture whose writer stopped.
    frames.Save(dir / "cut.pcap", frames.Bytes().size() - 10);

    CTcpTalk web(kTerminal, 40006, kMaster, 80);
    CPcapFile other;
    other.Add(1700000000000000, web.Data(true, "GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    other.Add(1700000000000001, web.Data(false, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"));
    other.Add(1700000000000002, Ethernet(Ipv4(kTerminal, kMaster, 17, UdpHeader(53, 53, 4) + "abcd")));
    other.Save(dir / "other.pcap");

    std::ofstream(dir / "notes.txt") << "not a capture\n";

    // A capture taken with a small snap length: the second packet lost its last bytes.
    CTcpTalk snapped(kTerminal, 40009, kMaster, 5000);
    CPcapFile snap;
    snap.Add(1700000000000000, snapped.Data(true, Str(kLogin)));
    snap.Add(1700000000000001, snapped.Data(true, Str(kHeartbeat)), 60);
    snap.Add(1700000000000002, snapped.Data(true, Str(kHeartbeat)));
    snap.Save(dir / "snap.pcap");

    const struct {
        const char* name;
        fs::path file;
        std::vector<std::string> more;
        std::string err;
        std::size_t frames;
    } rows[] = {
        {"cut short", dir / "cut.pcap", {}, "breaks off after packet 1: truncated dump file", 1},
        {"snap length",
         dir / "snap.pcap",
         {},
         "packet 2: 10.0.0.5:40009 > 10.0.0.1:5000: 18 bytes of the stream were not captured (snap length)",
         2},
        {"another protocol", dir / "other.pcap", {}, "no Zel frames in 3 packets (2 TCP, 1 UDP, 0 other)", 0},
        {"nothing on the given port", dir / "other.pcap", {"--port", "5000"}, "3 off the given ports", 0},
        {"not a capture", dir / "notes.txt", {}, "not a pcap or pcapng capture", 0},
        {"no such file", dir / "missing.pcap", {}, "missing.pcap", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args{"--json"};
        args.insert(args.end(), row.more.begin(), row.more.end());
        const SRun run = Parse(row.file, args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("vardeko-cli parse: " + row.file.string() + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
        EXPECT_EQ(JsonLines(run.out).size(), row.frames) << run.out;
    }
}

// ---- Written captures ----

namespace {

SCaptureFrame Record(ECaptureLink link, bool received, std::int64_t micros, const std::string& peer, std::uint32_t port,
                     const bstring& frame, const std::string& comment, const std::string& local = "127.0.0.1") {
    SCaptureFrame record;
    record.link = link;
    record.bReceived = received;
    record.llTimeMicros = micros;
    record.strPeer = peer;
    record.uPeerPort = port;
    if (link != ECaptureLink::Serial) {
        record.strLocal = local;
        record.wLocalPort = 5000;
    }
    record.frame = frame;
    record.strComment = comment;
    return record;
}

std::vector<SCaptureFrame> SampleRecords() {
    const std::int64_t t = 1700000000123456;
    return {
        Record(ECaptureLink::Tcp, true, t, "127.0.0.2", 40001, kLogin, "登录帧 440100000001 E0001000"),
        Record(ECaptureLink::Tcp, false, t + 10, "127.0.0.2", 40001, kConfirm, "肯定确认帧 440100000001 E0000000"),
        Record(ECaptureLink::Udp, true, t + 20, "127.0.0.3", 40002, kHeartbeat, "心跳帧 440100000001 E0001001"),
        Record(ECaptureLink::Serial, false, t + 30, "/dev/ttyUSB0", 115200, kRead, "读参数 440100000001 E0000130"),
        Record(ECaptureLink::Tcp, true, t + 40, "::ffff:127.0.0.4", 40003, kAnswer, "读参数 440100000001 E0000130"),
        Record(ECaptureLink::Tcp, true, t + 50, "2001:db8::7", 40004, kAnswer, "读参数 440100000001 E0000130", "::1"),
    };
}

}  // namespace

// Capture files damaged at random (bytes changed anywhere, the file cut anywhere): each is read
// to its end or refused with a message, never a crash or a hang.
TEST(CaptureRead, DamagedCapturesAreReadOrRefused) {
    CTempDir dir;
    CTcpTalk talk(kTerminal, 40007, kMaster, 5000);
    CPcapFile pcap;
    std::int64_t t = 1700000000000000;
    pcap.Add(t++, talk.Syn(true));
    pcap.Add(t++, talk.Data(true, Str(kLogin).substr(0, 9)));
    pcap.Add(t++, talk.Data(true, Str(kLogin).substr(9) + Str(kHeartbeat)));
    pcap.Add(t++, talk.Data(false, Str(kConfirm) + Str(kRead)));
    pcap.Add(t++, talk.Data(true, Str(kAnswer)));
    pcap.Add(t++, Ethernet(Ipv4(kTerminal, kMaster, 17, UdpHeader(40008, 5000, kHeartbeat.size()) + Str(kHeartbeat))));
    CPcapngWriter writer;
    ASSERT_EQ(writer.Open((dir / "written.pcapng").string(), {}), 1);
    for (const SCaptureFrame& record : SampleRecords()) writer.OnCaptureFrame(record);
    writer.Close();
    std::ifstream in(dir / "written.pcapng", std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::mt19937 random(7);
    for (int round = 0; round < 120; ++round) {
        std::string bytes = round % 2 == 0 ? pcap.Bytes() : written;
        if (round % 5 == 4) {
            bytes.resize(random() % bytes.size());
        } else {
            const int changes = 1 + static_cast<int>(random() % 8);
            for (int c = 0; c < changes; ++c) bytes[random() % bytes.size()] = static_cast<char>(random());
        }
        std::ofstream(dir / "damaged.cap", std::ios::binary) << bytes;
        const SRun run = Parse(dir / "damaged.cap", {"--json", "--brief"});
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << run.err;
        if (run.status == 1) {
            EXPECT_NE(run.err, "");
        }
    }
}

// What the writer puts in a capture comes back through parse --pcap: every frame, its time to the
// microsecond, its ends and direction.
TEST(CaptureWrite, ParseReadsBackEveryFrame) {
    SetTraceTargets(TraceTarget::kStandardError, "capture test");
    CTempDir dir;
    CPcapngWriter writer;
    ASSERT_EQ(writer.Open((dir / "out.pcapng").string(), {}), 1) << writer.GetError();
    for (const SCaptureFrame& record : SampleRecords()) writer.OnCaptureFrame(record);
    writer.Close();
    EXPECT_EQ(writer.GetFramesWritten(), 6u);
    EXPECT_EQ(writer.GetError(), "");

    const SRun run = Parse(dir / "out.pcapng", {"--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<nlohmann::json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 6u) << run.out;
    const struct {
        bstring frame;
        const char* direction;
        const char* transport;
        const char* src;
        const char* dst;
        const char* time;
    } rows[] = {
        {kLogin, "in", "tcp", "127.0.0.2:40001", "127.0.0.1:5000", "2023-11-14T22:13:20.123456Z"},
        {kConfirm, "out", "tcp", "127.0.0.1:5000", "127.0.0.2:40001", "2023-11-14T22:13:20.123466Z"},
        {kHeartbeat, "in", "udp", "127.0.0.3:40002", "127.0.0.1:5000", "2023-11-14T22:13:20.123476Z"},
        {kRead, "out", "serial", nullptr, nullptr, "2023-11-14T22:13:20.123486Z"},
        {kAnswer, "in", "tcp", "127.0.0.4:40003", "127.0.0.1:5000", "2023-11-14T22:13:20.123496Z"},
        {kAnswer, "in", "tcp", "[2001:db8::7]:40004", "[::1]:5000", "2023-11-14T22:13:20.123506Z"},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(lines[i].value("hex", ""), BytesToHexA(rows[i].frame));
        EXPECT_EQ(lines[i].value("direction", ""), rows[i].direction);
        EXPECT_EQ(lines[i].value("transport", ""), rows[i].transport);
        EXPECT_EQ(lines[i].value("time", ""), rows[i].time);
        if (rows[i].src) {
            EXPECT_EQ(lines[i].value("src", ""), rows[i].src);
            EXPECT_EQ(lines[i].value("dst", ""), rows[i].dst);
        } else {
            EXPECT_TRUE(lines[i]["src"].is_null());
        }
    }
    // --port passes over the frames of other ports; a serial frame has none and stays.
    const SRun other = Parse(dir / "out.pcapng", {"--json", "--port", "6000"});
    EXPECT_EQ(other.status, 0) << other.err;
    ExpectFrames(other, {{kRead, "out"}});
}

// tshark reads the file without a complaint and finds each packet's comment, dissector name,
// addresses, ports and direction where it expects them.
TEST(CaptureWrite, TsharkReadsTheFile) {
    const std::string tshark = FindProgram("tshark");
    const std::string capinfos = FindProgram("capinfos");
    if (tshark.empty() || capinfos.empty())
        GTEST_SKIP() << "tshark and capinfos are not installed (scripts/setup installs them)";
    CTempDir dir;
    CPcapngWriter writer;
    ASSERT_EQ(writer.Open((dir / "out.pcapng").string(), {}), 1);
    for (const SCaptureFrame& record : SampleRecords()) writer.OnCaptureFrame(record);
    writer.Close();

    const SRun info = RunProgram(capinfos, {"-c", "-E", "-I", (dir / "out.pcapng").string()});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Number of packets:   6"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Wireshark Upper PDU export"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Number of interfaces in file: 3"), std::string::npos) << info.out;

    const SRun fields = RunProgram(tshark, {"-r", (dir / "out.pcapng").string(),
                                            "-T", "fields",
                                            "-E", "separator=|",
                                            "-e", "exported_pdu.prot_name",
                                            "-e", "exported_pdu.ipv4_src",
                                            "-e", "exported_pdu.ipv6_src",
                                            "-e", "exported_pdu.src_port",
                                            "-e", "exported_pdu.dst_port",
                                            "-e", "exported_pdu.p2p_dir",
                                            "-e", "frame.comment",
                                            "-e", "frame.interface_name",
                                            "-e", "frame.packet_flags_direction"});
    EXPECT_EQ(fields.status, 0) << fields.err;
    EXPECT_EQ(fields.err.find("rror"), std::string::npos) << fields.err;
    const std::string expected =
        "zel|127.0.0.2||40001|5000|1|登录帧 440100000001 E0001000|tcp|0x00000001\n"
        "zel|127.0.0.1||5000|40001|0|肯定确认帧 440100000001 E0000000|tcp|0x00000002\n"
        "zel|127.0.0.3||40002|5000|1|心跳帧 440100000001 E0001001|udp|0x00000001\n"
        "zel|||||0|/dev/ttyUSB0:115200 读参数 440100000001 E0000130|serial|0x00000002\n"
        "zel|127.0.0.4||40003|5000|1|读参数 440100000001 E0000130|tcp|0x00000001\n"
        "zel||2001:db8::7|40004|5000|1|读参数 440100000001 E0000130|tcp|0x00000001\n";
    EXPECT_EQ(fields.out, expected);
}

// The tap calls the writer from the link threads at once: every frame lands whole, once.
TEST(CaptureWrite, FramesFromSeveralThreads) {
    CTempDir dir;
    CPcapngWriter writer;
    CPcapngWriter::SOptions options;
    options.uRotateBytes = 64 * 1024;
    ASSERT_EQ(writer.Open((dir / "threads.pcapng").string(), options), 1);
    const std::vector<SCaptureFrame> records = SampleRecords();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&writer, &records] {
            for (int i = 0; i < 500; ++i) writer.OnCaptureFrame(records[static_cast<std::size_t>(i) % records.size()]);
        });
    for (std::thread& thread : threads) thread.join();
    writer.Close();
    EXPECT_EQ(writer.GetFramesWritten(), 2000u);
    std::size_t frames = 0;
    for (const std::string& file : writer.GetFiles()) {
        const SRun run = Parse(file, {"--json", "--brief"});
        EXPECT_EQ(run.status, 0) << file << run.err;
        frames += JsonLines(run.out).size();
    }
    EXPECT_EQ(frames, 2000u);
}

// A file that would pass the size limit is closed and the next begun: each file is a capture of
// its own, and together they hold every frame once.
TEST(CaptureWrite, FilesRotateBySize) {
    CTempDir dir;
    CPcapngWriter writer;
    CPcapngWriter::SOptions options;
    options.uRotateBytes = 600;
    ASSERT_EQ(writer.Open((dir / "cap.pcapng").string(), options), 1);
    const std::vector<SCaptureFrame> records = SampleRecords();
    for (int round = 0; round < 4; ++round)
        for (const SCaptureFrame& record : records) writer.OnCaptureFrame(record);
    writer.Close();
    const std::vector<std::string> files = writer.GetFiles();
    ASSERT_GE(files.size(), 3u);
    EXPECT_EQ(files[0], (dir / "cap.pcapng").string());
    EXPECT_EQ(files[1], (dir / "cap-2.pcapng").string());
    std::size_t frames = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        EXPECT_LE(fs::file_size(file), 600u);
        const SRun run = Parse(file, {"--json", "--brief"});
        EXPECT_EQ(run.status, 0) << run.err;
        frames += JsonLines(run.out).size();
    }
    EXPECT_EQ(frames, 4 * records.size());
    EXPECT_EQ(CPcapngWriter::RotatedName("/a/b.c/cap", 3), "/a/b.c/cap-3");
    EXPECT_EQ(CPcapngWriter::RotatedName("/a/.hidden", 2), "/a/.hidden-2");
}

// A full disk: the capture stops with a trace, the caller goes on, and the file keeps every whole
// packet written before. (The file size limit of a child process stands in for the full disk.)
TEST(CaptureWrite, AFullDiskStopsTheCaptureNotTheCaller) {
    SetTraceTargets(TraceTarget::kStandardError, "capture test");
    CTempDir dir;
    {
        CPcapngWriter writer;
        EXPECT_EQ(writer.Open("/dev/full", {}), 0);
        EXPECT_NE(writer.GetError().find("No space left on device"), std::string::npos) << writer.GetError();
        writer.OnCaptureFrame(SampleRecords()[0]);  // nothing happens
        EXPECT_FALSE(writer.IsCapturing());
        EXPECT_EQ(writer.Open((dir / "none" / "cap.pcapng").string(), {}), 0);
        EXPECT_NE(writer.GetError().find("cannot create"), std::string::npos) << writer.GetError();
    }
    const fs::path file = dir / "limited.pcapng";
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{3000, 3000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        CPcapngWriter writer;
        CPcapngWriter::SOptions options;
        options.flushEvery = std::chrono::milliseconds(0);  // every packet goes out at once
        if (writer.Open(file.string(), options) != 1) ::_exit(10);
        int calls = 0;
        for (; calls < 100; ++calls)
            for (const SCaptureFrame& record : SampleRecords()) writer.OnCaptureFrame(record);
        // Every call returned; the capture stopped and says why.
        const bool stopped = !writer.IsCapturing() && writer.GetError().find("File too large") != std::string::npos;
        ::_exit(stopped && calls == 100 ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LE(fs::file_size(file), 3000u);
    const SRun run = Parse(file, {"--json", "--brief"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GE(JsonLines(run.out).size(), 10u);
}
