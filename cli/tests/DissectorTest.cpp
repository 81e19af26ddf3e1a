// The generated Wireshark dissector against the master station's own parser. The traffic of the
// terminal simulator (logins, heartbeats, confirmations, alarms, task data, and answers to reads of
// parameters, current, history, event, alarm, task and relay data and to a write) is written to a
// pcapng file with the capture writer; tshark with the generated dissector and vardeko-cli parse
// --pcap then describe every frame, and each frame's AFN, address, data identifiers and values
// must agree. Where the test may capture on the loopback interface, the same run is also captured
// live and read back frame for frame, by parse --pcap and by the dissector's heuristic on TCP.

#include <csignal>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "cli/tests/CaptureSupport.h"
#include "platform/TraceLog.h"
#include "rule/CPcapngWriter.h"
#include "rule/CZelRule.h"

using namespace capture_test;

namespace {

/// What one packet says, as either side describes it.
struct SPacketView {
    std::vector<unsigned> afns;
    std::vector<std::string> addresses;
    std::vector<std::uint32_t> dis;
    std::vector<std::pair<std::string, std::string>> values;  // item name, value

    bool operator==(const SPacketView& other) const {
        return afns == other.afns && addresses == other.addresses && dis == other.dis && values == other.values;
    }
};

std::string Show(const SPacketView& view) {
    std::ostringstream out;
    out << "afn";
    for (unsigned afn : view.afns) out << ' ' << afn;
    out << "; address";
    for (const auto& a : view.addresses) out << ' ' << a;
    out << "; di" << std::hex;
    for (std::uint32_t di : view.dis) out << ' ' << di;
    out << std::dec << "; values";
    for (const auto& [name, value] : view.values) out << " [" << name << '=' << value << ']';
    return out.str();
}

// tshark's JSON in document order (its objects repeat keys when a field occurs more than once, so
// it is read as a stream of events rather than into a tree): one view per packet.
class CTsharkReader : public nlohmann::json::json_sax_t {
public:
    std::vector<SPacketView> packets;
    bool bBroken = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        if (++m_iDepth == 2) packets.emplace_back();
        return true;
    }
    bool end_object() override {
        --m_iDepth;
        return true;
    }
    bool start_array(std::size_t) override {
        ++m_iDepth;
        return true;
    }
    bool end_array() override {
        --m_iDepth;
        return true;
    }
    bool key(string_t& key) override {
        m_strKey = key;
        return true;
    }
    bool string(string_t& value) override {
        if (packets.empty()) return true;
        SPacketView& packet = packets.back();
        if (m_strKey == "zel.afn") packet.afns.push_back(static_cast<unsigned>(std::stoul(value, nullptr, 0)));
        if (m_strKey == "zel.address") packet.addresses.push_back(value);
        if (m_strKey == "zel.di") packet.dis.push_back(static_cast<std::uint32_t>(std::stoul(value, nullptr, 0)));
        if (m_strKey == "zel.item.name") m_strName = value;
        if (m_strKey == "zel.item.value") packet.values.emplace_back(m_strName, value);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        bBroken = true;
        return false;
    }

private:
    int m_iDepth = 0;
    std::string m_strKey;
    std::string m_strName;
};

// The same from the description tree of parse --json: data identifiers of the data nodes, and
// the values of items and times, in the order they are shown.
void WalkDescription(const nlohmann::json& nodes, SPacketView& view) {
    for (const auto& node : nodes) {
        const std::string kind = node.value("kind", "");
        if (kind == "data" && node.contains("di"))
            view.dis.push_back(static_cast<std::uint32_t>(std::stoul(node["di"].get<std::string>(), nullptr, 16)));
        if ((kind == "item" || kind == "time") && node.contains("value")) {
            std::string value = node["value"].get<std::string>();
            // A text value keeps every byte after its text; Wireshark shows a text up to its first zero.
            value = value.substr(0, value.find('\0'));
            view.values.emplace_back(node.value("name", ""), value);
        }
        if (node.contains("children")) WalkDescription(node["children"], view);
    }
}

struct SComparison {
    std::size_t packets = 0;
    std::size_t frames = 0;
    std::size_t dis = 0;
    std::size_t values = 0;
    std::set<unsigned> afns;
    std::set<std::uint32_t> valueDis;  ///< data identifiers whose data had values compared
};

// Describes `capture` both ways and compares packet by packet.
SComparison Compare(const std::string& tshark, const fs::path& lua, const fs::path& capture, const fs::path& home,
                    const std::vector<std::string>& parseMore = {}) {
    SComparison result;
    const SRun dissected =
        RunProgram(tshark, {"-X", "lua_script:" + lua.string(), "-r", capture.string(), "-T", "json"}, 120000);
    EXPECT_EQ(dissected.status, 0) << dissected.err;
    EXPECT_EQ(dissected.err.find("Lua"), std::string::npos) << dissected.err;
    // A script that fails on a frame says so in the tree.
    const std::size_t luaError = dissected.out.find("Lua Error");
    EXPECT_EQ(luaError, std::string::npos) << dissected.out.substr(luaError == std::string::npos ? 0 : luaError, 300);
    CTsharkReader reader;
    nlohmann::json::sax_parse(dissected.out, &reader);
    EXPECT_FALSE(reader.bBroken);

    std::vector<std::string> args{"parse", "--home", home.string(), "--pcap", capture.string(), "--json"};
    args.insert(args.end(), parseMore.begin(), parseMore.end());
    const SRun parsed = RunProgram(VARDEKO_CLI_PATH, args, 120000);
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    std::map<std::uint64_t, SPacketView> byPacket;
    for (const nlohmann::json& frame : JsonLines(parsed.out)) {
        SPacketView& view = byPacket[frame.value("packet", 0ull)];
        ++result.frames;
        if (!frame["check"].value("decoded", false)) continue;
        bstring bytes;
        HexToBytes(frame.value("hex", ""), bytes);
        view.afns.push_back(bytes[14]);
        view.addresses.push_back(frame.value("terminal", ""));
        SPacketView own;
        WalkDescription(frame["fields"], own);
        view.dis.insert(view.dis.end(), own.dis.begin(), own.dis.end());
        view.values.insert(view.values.end(), own.values.begin(), own.values.end());
        // Which data the compared values belonged to: the first unit's identifier.
        if (!own.values.empty() && !own.dis.empty()) result.valueDis.insert(own.dis.front());
    }
    result.packets = reader.packets.size();
    for (std::size_t i = 0; i < reader.packets.size(); ++i) {
        const SPacketView& theirs = reader.packets[i];
        const SPacketView& ours = byPacket[i + 1];
        EXPECT_EQ(Show(theirs), Show(ours)) << "packet " << i + 1 << " of " << capture;
        result.dis += ours.dis.size();
        result.values += ours.values.size();
        result.afns.insert(ours.afns.begin(), ours.afns.end());
    }
    return result;
}

/// One frame of a simulator's log: "440100/00000001 > 68 ..." (sent by the terminal) or "<".
struct SLoggedFrame {
    bool bFromTerminal;
    bstring frame;
};

std::vector<SLoggedFrame> SimulatorFrames(const std::string& log) {
    std::vector<SLoggedFrame> out;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t sent = line.find(" > ");
        const std::size_t received = line.find(" < ");
        const std::size_t at = sent != std::string::npos ? sent : received;
        if (at == std::string::npos || line.find('/') > at) continue;
        bstring bytes;
        if (!HexToBytes(line.substr(at + 3), bytes)) continue;
        // A line holds what one write carried: sometimes two frames.
        bstrings frames;
        CZelRule::SplitFrames(bytes, frames);
        for (bstring& frame : frames) out.push_back({sent != std::string::npos, std::move(frame)});
    }
    return out;
}

// A frame in hex without checksum and end byte, completed.
std::string Typed(const std::string& userHex) {
    return BytesToHexA(Frame(userHex));
}

class DissectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_strTshark = FindProgram("tshark");
        if (m_strTshark.empty()) GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
        SetTraceTargets(TraceTarget::kStandardError, "dissector test");
        fs::copy_file(fs::path(VARDEKO_CATALOG_DEFAULT_DIR) / "datalist.xml", m_home / "datalist.xml");
        fs::copy_file(fs::path(VARDEKO_CAPTURE_DATASET), m_home / "dataset.xml");
        const SRun lua = RunProgram(VARDEKO_CLI_PATH, {"dissector", "--lua", "--home", m_home.Path().string()});
        ASSERT_EQ(lua.status, 0) << lua.err;
        std::ofstream(m_home / "zel.lua") << lua.out;
    }

    // A simulated terminal on a free port asked for everything the catalogue and the protocol
    // offer, one request per connection; its log of every frame.
    std::string RequestSession() {
        CChildProcess sim(VARDEKO_SIM_PATH, {"--listen", "127.0.0.1:0", "--catalog", m_home.Path().string(),
                                             "--verbose", "--duration", "60"});
        EXPECT_TRUE(sim.WaitOutput("\n")) << sim.Err();
        const std::size_t colon = sim.Out().rfind(':', sim.Out().find('\n'));
        const std::string target = "127.0.0.1:" + std::to_string(std::atoi(sim.Out().c_str() + colon + 1));
        const std::string a = "00 01 44 01 00 00 01 ";  // area, terminal, master station address
        const std::string range = "20 24 01 01 00 00 20 24 01 01 01 00 ";
        const std::vector<std::vector<std::string>> requests = {
            {"read", "--di", "E0000130"},
            {"read", "--di", "E0000100"},
            {"read", "--di", "E0000104"},
            {"read", "--di", "E0000B01"},
            {"read", "--di", "E0990001"},
            {"read", "--di", "E0990002"},
            {"read", "--di", "E0990003"},
            {"read", "--di", "E0990004"},
            {"read", "--di", "E0990005"},
            {"read", "--di", "E0990006"},
            {"read", "--di", "E0990007"},
            {"read", "--di", "E0000301"},
            {"write", "--di", "E0000107", "--value", "20"},
            {"send", Typed("4B " + a + "0C 70 00 00 30 01 00 E0 00 00 07 01 00 E0 01 01 02 00 80 E0")},
            {"send", Typed("4B " + a + "0D 70 00 00 01 00 99 E0 " + range + "03")},
            {"send", Typed("4B " + a + "0E 70 00 00 01 00 00 E2 " + range)},
            {"send", Typed("4B " + a + "13 70 01 01 01 00 00 E2 " + range)},
            {"send", Typed("4B " + a + "12 70 00 00 01 03 00 E0 20 24 01 01 00 00 20 24 01 01 02 00 05")},
            {"send", Typed("4B " + a + "12 70 00 00 02 03 00 E0 " + range + "03")},
            {"send", Typed("4B " + a + "12 70 00 00 01 04 00 E0 " + range + "03")},
            {"send", Typed("4B " + a + "10 70 00 00 01 04 00 E0")},
        };
        for (std::vector<std::string> request : requests) {
            request.insert(request.begin() + 1, {"--home", m_home.Path().string(), "--connect", target});
            const SRun run = RunProgram(VARDEKO_CLI_PATH, request);
            EXPECT_EQ(run.status, 0) << request[0] << ' ' << request.back() << ": " << run.err;
        }
        sim.Wait(SIGTERM);
        return sim.Out();
    }

    // The master station without a window and a terminal that logs in, heartbeats and reports
    // alarms and task data every second; the terminal's log of every frame. `port` is the one
    // the master station listens on; `started` runs once the master is ready.
    std::string ReportSession(int& port, const std::function<void(int)>& started) {
        CChildProcess serve(VARDEKO_CLI_PATH, {"serve", "--home", m_home.Path().string(), "--ports", "0-0", "--quiet"});
        const bool ready = serve.WaitOutput("\n");
        EXPECT_TRUE(ready) << serve.Err();
        if (!ready) return std::string();
        // "ready tcp FIRST-LAST"
        const std::size_t dash = serve.Out().find('-');
        port = std::atoi(serve.Out().c_str() + dash + 1);
        started(port);
        CChildProcess sim(VARDEKO_SIM_PATH, {"--connect", "127.0.0.1:" + std::to_string(port), "--catalog",
                                             m_home.Path().string(), "--verbose", "--heartbeat", "1", "--alarm-every",
                                             "1", "--task-every", "1", "--duration", "4"});
        EXPECT_EQ(sim.Wait(0, 30000), 0) << sim.Err();
        serve.Wait(SIGTERM);
        return sim.Out();
    }

    CTempDir m_home;
    std::string m_strTshark;
};

void WriteCapture(const fs::path& path, const std::vector<SLoggedFrame>& frames) {
    CPcapngWriter writer;
    ASSERT_EQ(writer.Open(path.string(), {}), 1) << writer.GetError();
    std::int64_t when = 1700000000000000;
    for (const SLoggedFrame& logged : frames) {
        SCaptureFrame record;
        record.link = ECaptureLink::Tcp;
        record.bReceived = logged.bFromTerminal;
        record.llTimeMicros = when += 1000;
        record.strPeer = "127.0.0.2";
        record.uPeerPort = 40001;
        record.strLocal = "127.0.0.1";
        record.wLocalPort = 5000;
        record.frame = logged.frame;
        writer.OnCaptureFrame(record);
    }
    writer.Close();
    EXPECT_EQ(writer.GetFramesWritten(), frames.size());
}

}  // namespace

TEST_F(DissectorTest, AgreesWithTheParserOnEveryFrameOfASimulatorRun) {
    // Live capture on the loopback interface, where the test may capture.
    const std::string dumpcap = FindProgram("dumpcap");
    std::unique_ptr<CChildProcess> live;
    const fs::path livePath = m_home / "live.pcapng";
    int port = 0;
    const std::string reports = ReportSession(port, [&](int masterPort) {
        if (dumpcap.empty()) return;
        live = std::make_unique<CChildProcess>(
            dumpcap, std::vector<std::string>{"-i", "lo", "-f", "tcp port " + std::to_string(masterPort), "-w",
                                              livePath.string()});
        if (!live->WaitError("Capturing on", 10000)) live.reset();
    });
    bool captured = false;
    if (live) captured = live->Wait(SIGINT, 20000) == 0 && fs::exists(livePath);
    const std::string requests = RequestSession();

    std::vector<SLoggedFrame> frames = SimulatorFrames(reports);
    const std::size_t reportFrames = frames.size();
    const std::vector<SLoggedFrame> more = SimulatorFrames(requests);
    frames.insert(frames.end(), more.begin(), more.end());
    ASSERT_GT(reportFrames, 10u) << reports;
    WriteCapture(m_home / "written.pcapng", frames);

    const SComparison written = Compare(m_strTshark, m_home / "zel.lua", m_home / "written.pcapng", m_home.Path());
    EXPECT_EQ(written.packets, frames.size());
    EXPECT_EQ(written.frames, frames.size());
    // The run reached every kind of traffic and every test data set.
    for (unsigned afn : {0x00u, 0x02u, 0x04u, 0x0Au, 0x0Cu, 0x0Du, 0x0Eu, 0x10u, 0x12u, 0x13u})
        EXPECT_TRUE(written.afns.count(afn)) << "AFN " << afn;
    for (std::uint32_t di : {0xE0990001u, 0xE0990002u, 0xE0990003u, 0xE0990004u, 0xE0990005u, 0xE0990006u, 0xE0990007u,
                             0xE2000001u, 0xE0000401u, 0xE0000301u, 0xE0000B01u})
        EXPECT_TRUE(written.valueDis.count(di)) << std::hex << "DI " << di;
    std::cout << "written capture: " << written.packets << " packets, " << written.frames << " frames, " << written.dis
              << " data identifiers and " << written.values << " values agree" << std::endl;
    RecordProperty("written_frames", static_cast<int>(written.frames));
    RecordProperty("written_values", static_cast<int>(written.values));

    if (!captured) {
        std::cout << "no live capture: dumpcap " << (dumpcap.empty() ? "is not installed" : "may not capture on lo")
                  << "; the written capture stands alone" << std::endl;
        return;
    }
    // The live capture holds the same frames as the terminal's log, in each direction in order.
    const SRun parsed = RunProgram(VARDEKO_CLI_PATH, {"parse", "--home", m_home.Path().string(), "--pcap",
                                                      livePath.string(), "--json", "--port", std::to_string(port)});
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    std::vector<std::string> inLive[2], inLog[2];
    for (const nlohmann::json& frame : JsonLines(parsed.out))
        inLive[frame.value("direction", "") == "in" ? 1 : 0].push_back(frame.value("hex", ""));
    for (std::size_t i = 0; i < reportFrames; ++i)
        inLog[frames[i].bFromTerminal ? 1 : 0].push_back(BytesToHexA(frames[i].frame));
    EXPECT_EQ(inLive[1], inLog[1]);
    // The master station may answer a last frame (the logout, a report) after the terminal stopped
    // reading: the wire then holds more than the terminal's log, never less.
    ASSERT_GE(inLive[0].size(), inLog[0].size());
    EXPECT_EQ(std::vector<std::string>(inLive[0].begin(), inLive[0].begin() + static_cast<long>(inLog[0].size())),
              inLog[0]);
    const SComparison liveComparison =
        Compare(m_strTshark, m_home / "zel.lua", livePath, m_home.Path(), {"--port", std::to_string(port)});
    EXPECT_EQ(liveComparison.frames, inLive[0].size() + inLive[1].size());
    std::cout << "live capture: " << liveComparison.packets << " packets, " << liveComparison.frames << " frames, "
              << liveComparison.dis << " data identifiers and " << liveComparison.values << " values agree"
              << std::endl;
}

// Frames the simulator would never send: random units of the test catalogue's identifiers (and
// some it lacks) with random data of random length, in every direction and function. Both sides
// must still read each the same way, and the dissector must never fail.
TEST_F(DissectorTest, AgreesWithTheParserOnRandomFrames) {
    std::mt19937 random(20240611);
    const auto pick = [&random](auto const& list) { return list[random() % list.size()]; };
    const std::vector<std::uint8_t> controls = {0x88, 0x4B, 0x0B, 0xC9, 0x7A, 0x08, 0x4A, 0x40};
    const std::vector<std::uint8_t> afns = {0x00, 0x02, 0x04, 0x06, 0x0A, 0x0C, 0x0D,
                                            0x0E, 0x0F, 0x10, 0x12, 0x13, 0x15, 0x99};
    const std::vector<std::uint32_t> dis = {0xE0990001, 0xE0990002, 0xE0990003, 0xE0990004, 0xE0990005,
                                            0xE0990006, 0xE0990007, 0xE2000001, 0xE0000401, 0xE0000301,
                                            0xE0000130, 0xE0000B01, 0xE0000100, 0xE2010014, 0x12345678};
    const std::vector<std::size_t> dataSizes = {0, 1, 2, 4, 6, 12, 13, 20, 40};
    std::vector<SLoggedFrame> frames;
    for (int i = 0; i < 2000; ++i) {
        const std::uint8_t control = pick(controls);
        bstring user{control, 0x00, 0x01, 0x44,       static_cast<std::uint8_t>(random()),
                     0x00,    0x00, 0x01, pick(afns), static_cast<std::uint8_t>(random())};
        const int units = 1 + static_cast<int>(random() % 3);
        for (int u = 0; u < units; ++u) {
            user += static_cast<std::uint8_t>(random());
            user += static_cast<std::uint8_t>(random());
            const std::uint32_t di = pick(dis);
            for (int b = 0; b < 4; ++b) user += static_cast<std::uint8_t>(di >> (8 * b));
            const std::size_t size = pick(dataSizes);
            for (std::size_t b = 0; b < size; ++b) user += static_cast<std::uint8_t>(random());
        }
        frames.push_back({(control & 0x80) != 0, ZelFrame::WrapUserData(user)});
    }
    WriteCapture(m_home / "random.pcapng", frames);
    const SComparison random_ = Compare(m_strTshark, m_home / "zel.lua", m_home / "random.pcapng", m_home.Path());
    EXPECT_EQ(random_.frames, frames.size());
    std::cout << "random frames: " << random_.packets << " packets, " << random_.dis << " data identifiers and "
              << random_.values << " values agree" << std::endl;
}
