// Capture speed: vardeko-cli parse --pcap over a capture of 1,000,000 frames (the brief JSON of the
// link fields, and the full JSON with descriptions), and the pcapng writer alone. The capture is
// made once per run in the temporary folder: 200 terminals on TCP, each packet carrying one to
// three frames (logins, heartbeats, confirmations, read requests and answers), one frame in eight
// split across two segments.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "rule/CPcapngWriter.h"
#include "rule/FrameLayout.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFrames = 1000000;
constexpr int kTerminals = 200;

// Turns a spaced hex string into the user data bytes that ZelFrame::WrapUserData then frames.
bstring UserData(const char* hex) {
    bstring bytes;
    HexToBytes(std::string(hex), bytes);
    return bytes;
}

// The frames of one terminal's traffic, in turn.
std::vector<bstring> Traffic(int terminal) {
    // Seven templates, replayed in order and over again; each is patched with the terminal's
    // number before wrapping, so every terminal sends the same sequence under its own address.
    const char* users[] = {
        "C9 00 01 44 00 00 00 00 02 70 00 00 00 10 00 E0 13 20",
        "0B 00 01 44 00 00 00 00 00 60 00 00 00 00 00 E0 00",
        "C9 00 01 44 00 00 00 00 02 71 00 00 01 10 00 E0",
        "4B 00 01 44 00 00 00 01 0A 72 00 00 30 01 00 E0",
        "88 00 01 44 00 00 00 01 0A 62 00 00 30 01 00 E0 45 30 12 06 05 13",
        "4B 00 01 44 00 00 00 01 0A 73 00 00 00 01 00 E0",
        "88 00 01 44 00 00 00 01 0A 63 00 00 00 01 00 E0 90 1F 28 1E 14 0A 00 00 04",
    };
    std::vector<bstring> out;
    for (const char* user : users) {
        bstring bytes = UserData(user);
        bytes[4] = static_cast<std::uint8_t>(terminal & 0xFF);  // terminal address
        bytes[5] = static_cast<std::uint8_t>(terminal >> 8);
        out.push_back(ZelFrame::WrapUserData(bytes));
    }
    return out;
}

// pcap header and record fields are written little-endian, the same byte order the magic number is
// stored in.
void PutLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Big-endian (network order) writers for the Ethernet, IP and TCP fields; PutBe32 is two PutBe16
// calls, high half first.
void PutBe16(std::string& out, std::uint32_t v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
void PutBe32(std::string& out, std::uint32_t v) {
    PutBe16(out, v >> 16);
    PutBe16(out, v & 0xFFFF);
}

// One Ethernet, IPv4 and TCP packet of a terminal's connection, as a pcap record.
void AddPacket(std::string& file, std::int64_t micros, int terminal, bool fromTerminal, std::uint32_t seq,
               const std::string& payload) {
    // A 20-byte TCP header: ports, sequence number, zero acknowledgement, data offset of 5 words
    // (0x50), flags PSH and ACK (0x18), window 65535, then four zero bytes before the payload.
    std::string tcp;
    const std::uint16_t terminalPort = static_cast<std::uint16_t>(40000 + terminal);
    PutBe16(tcp, fromTerminal ? terminalPort : 5000);
    PutBe16(tcp, fromTerminal ? 5000 : terminalPort);
    PutBe32(tcp, seq);
    PutBe32(tcp, 0);
    tcp += static_cast<char>(0x50);
    tcp += static_cast<char>(0x18);
    PutBe16(tcp, 65535);
    PutBe32(tcp, 0);
    tcp += payload;
    const std::string terminalIp{'\x0A', '\x01', static_cast<char>(terminal >> 8), static_cast<char>(terminal & 0xFF)};
    const std::string masterIp{'\x0A', '\x00', '\x00', '\x01'};
    // IPv4 header: version 4 with a 5-word header (0x45), total length 20 + TCP size, TTL 64
    // (0x40), protocol 6 for TCP, addresses ordered by direction.
    std::string ip{'\x45', '\x00'};
    PutBe16(ip, static_cast<std::uint32_t>(20 + tcp.size()));
    PutBe32(ip, 0);
    ip += '\x40';
    ip += '\x06';
    PutBe16(ip, 0);
    ip += fromTerminal ? terminalIp : masterIp;
    ip += fromTerminal ? masterIp : terminalIp;
    // Ethernet header: both MAC addresses are twelve bytes of 0x02, then EtherType 0x0800 for
    // IPv4.
    std::string packet(12, '\x02');
    PutBe16(packet, 0x0800);
    packet += ip + tcp;
    // pcap record header: seconds, microseconds, captured length and original length, equal since
    // nothing is cut.
    PutLe32(file, static_cast<std::uint32_t>(micros / 1000000));
    PutLe32(file, static_cast<std::uint32_t>(micros % 1000000));
    PutLe32(file, static_cast<std::uint32_t>(packet.size()));
    PutLe32(file, static_cast<std::uint32_t>(packet.size()));
    file += packet;
}

// The capture of kFrames frames; made once.
const fs::path& Capture() {
    // A static local set by a lambda, so the capture is written at the first call only and reused
    // by every benchmark and iteration; the pid in the name keeps concurrent runs apart, and
    // g_cleanup removes the file at exit.
    static const fs::path path = [] {
        const fs::path file =
            fs::temp_directory_path() / ("vardeko-capture-bench-" + std::to_string(getpid()) + ".pcap");
        std::string bytes;
        // pcap global header: magic, version 2.4, time zone and accuracy zero, snapshot length
        // 262144 and link type 1 for Ethernet.
        PutLe32(bytes, 0xA1B2C3D4);
        bytes += std::string("\x02\x00\x04\x00", 4);
        PutLe32(bytes, 0);
        PutLe32(bytes, 0);
        PutLe32(bytes, 262144);
        PutLe32(bytes, 1);
        std::vector<std::vector<bstring>> traffic;
        // Next sequence number per terminal and side: index 0 is the master's direction, starting
        // at 1000, index 1 the terminal's, starting at 7000.
        std::vector<std::uint32_t> seq[2];
        for (int t = 0; t < kTerminals; ++t) {
            traffic.push_back(Traffic(t));
            seq[0].push_back(1000);
            seq[1].push_back(7000);
        }
        std::size_t frames = 0;
        // Packet times in microseconds since the epoch, one microsecond apart, so no two packets
        // share a time.
        std::int64_t when = 1700000000000000;
        std::vector<std::size_t> next(kTerminals, 0);
        // Generation stops as soon as kFrames is reached, even inside a packet, so the last packet
        // may hold fewer frames than its turn asks for.
        for (int round = 0; frames < kFrames; ++round) {
            for (int t = 0; t < kTerminals && frames < kFrames; ++t) {
                // One to three frames of the same direction in one packet.
                const std::size_t count = 1 + static_cast<std::size_t>((round + t) % 3);
                std::string payload[2];
                for (std::size_t i = 0; i < count && frames < kFrames; ++i) {
                    // next[t] walks the terminal's seven frames in a loop; the turn's frames are
                    // sorted into two payloads by direction, so one turn can yield a packet each
                    // way.
                    const bstring& frame = traffic[t][next[t]++ % traffic[t].size()];
                    // The direction is taken from bit 0x80 of byte 6 of the wrapped frame: set
                    // means sent by the terminal.
                    const bool fromTerminal = (frame[6] & 0x80) != 0;
                    payload[fromTerminal ? 1 : 0].append(frame.begin(), frame.end());
                    ++frames;
                }
                for (int side = 0; side < 2; ++side) {
                    const std::string& data = payload[side];
                    if (data.empty()) continue;
                    std::uint32_t& s = seq[side][static_cast<std::size_t>(t)];
                    // One turn in eight, when the payload is over 10 bytes, is cut at byte 10; the
                    // second segment carries s + 10, so the stream stays contiguous for
                    // reassembly.
                    if ((round + t) % 8 == 0 && data.size() > 10) {
                        // Split across two segments.
                        AddPacket(bytes, when++, t, side == 1, s, data.substr(0, 10));
                        AddPacket(bytes, when++, t, side == 1, s + 10, data.substr(10));
                    } else {
                        AddPacket(bytes, when++, t, side == 1, s, data);
                    }
                    // Advances by the whole payload whether or not it was split, so the next
                    // packet follows on directly.
                    s += static_cast<std::uint32_t>(data.size());
                }
            }
        }
        // The whole capture is built in memory and written in one go.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }();
    return path;
}

// Runs vardeko-cli with its output to /dev/null: the exit status; `cpuSeconds` gets the processor
// time it took (user and system), which other work on the machine does not inflate.
int RunCli(const std::vector<std::string>& args, double& cpuSeconds) {
    // fork plus execv runs the CLI as its own process, so its processor time and exit status come
    // from wait4 rather than from this process.
    const pid_t child = ::fork();
    if (child == 0) {
        // Only the child's stdout goes to /dev/null; stderr still shows.
        std::FILE* sink = std::freopen("/dev/null", "w", stdout);
        (void)sink;
        // argv[0] is the path given at build time by VARDEKO_CLI_PATH; the vector ends in nullptr
        // as execv requires.
        std::vector<char*> argv{const_cast<char*>(VARDEKO_CLI_PATH)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(VARDEKO_CLI_PATH, argv.data());
        ::_exit(127);
    }
    // A child that failed to exec leaves with 127, which reaches the caller as a nonzero status.
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    // Adds rather than assigns, so across iterations cpuSeconds is the sum over every run.
    cpuSeconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // -1 when the child did not exit normally, e.g. killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ParsePcap(benchmark::State& state, const std::vector<std::string>& format) {
    const fs::path& capture = Capture();
    std::vector<std::string> args{"parse", "--builtin", "--pcap", capture.string(), "--port", "5000"};
    args.insert(args.end(), format.begin(), format.end());
    double cpuSeconds = 0;
    // Each iteration is one complete CLI run over the whole capture; a nonzero exit marks the
    // benchmark as errored.
    for (auto _ : state) {
        if (RunCli(args, cpuSeconds) != 0) state.SkipWithError("vardeko-cli parse --pcap failed");
    }
    // Frames per second of the program's own processor time (wall-clock rate: frames/s).
    if (cpuSeconds > 0)
        state.counters["frames/cpu-s"] =
            static_cast<double>(kFrames) * static_cast<double>(state.iterations()) / cpuSeconds;
    // kIsRate counters are divided by the elapsed time, real time here: 1,000,000 frames in 4 s
    // reads as 250k frames/s.
    state.counters["frames/s"] = benchmark::Counter(
        static_cast<double>(kFrames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Capture file bytes per second, in millions of bytes.
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(fs::file_size(capture)) * static_cast<double>(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate);
}

void BM_ParsePcapBriefJson(benchmark::State& state) {
    ParsePcap(state, {"--json", "--brief"});
}
// UseRealTime because the work runs in a child process that the benchmark thread's CPU clock does
// not see; three runs of the brief output, one of the full.
BENCHMARK(BM_ParsePcapBriefJson)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

void BM_ParsePcapFullJson(benchmark::State& state) {
    ParsePcap(state, {"--json"});
}
BENCHMARK(BM_ParsePcapFullJson)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The writer alone: frames of a TCP link into a pcapng file, as the tap would hand them over.
void BM_WritePcapng(benchmark::State& state) {
    // Named by pid, apart from the capture file, and removed at the end of this benchmark.
    const fs::path file = fs::temp_directory_path() / ("vardeko-capture-bench-" + std::to_string(getpid()) + ".pcapng");
    CPcapngWriter writer;
    writer.Open(file.string(), {});
    SCaptureFrame record;
    record.link = ECaptureLink::Tcp;
    record.bReceived = true;
    record.strPeer = "10.1.0.7";
    record.uPeerPort = 40007;
    record.strLocal = "10.0.0.1";
    record.wLocalPort = 5000;
    // The third template of terminal 7, wrapped, written over and over.
    record.frame = Traffic(7)[2];
    record.strComment = "心跳帧 440100000007 E0001001";
    std::int64_t when = 1700000000000000;
    for (auto _ : state) {
        record.llTimeMicros = ++when;
        writer.OnCaptureFrame(record);
    }
    writer.Close();
    state.SetItemsProcessed(state.iterations());
    // File size after Close divided by the frame count, guarded against zero iterations.
    state.counters["bytes/frame"] =
        static_cast<double>(fs::file_size(file)) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    fs::remove(file);
}
BENCHMARK(BM_WritePcapng);

// The destructor of this namespace-scope object runs at normal exit and removes the capture
// written by Capture(); the error_code overload keeps a missing file from throwing.
struct SCleanup {
    ~SCleanup() {
        std::error_code ignored;
        fs::remove(fs::temp_directory_path() / ("vardeko-capture-bench-" + std::to_string(getpid()) + ".pcap"),
                   ignored);
    }
} g_cleanup;

}  // namespace
