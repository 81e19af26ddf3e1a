// Link server under load: a load generator in a child process (forked before any server thread
// exists) opens N loopback connections from distinct 127.x.y.z source addresses, holds them, and
// pushes bytes through a trivial echo rule. Reports accepts per second, resident memory per held
// link, echo throughput and small-frame round-trip latency, each with the server's CPU time.
//
//   link_bench [--links=N] [benchmark flags]        (default N = 10000)
//
// Each benchmark's last argument picks the completion mechanism: /0 one io_context shared by the
// worker threads, /1 one io_context per worker thread.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link/CClientContext.h"
#include "link/CIocpServer.h"
#include "link/CRuleBase.h"
#include "platform/Home.h"
#include "platform/Profile.h"

namespace {

// Links opened by BM_AcceptAndHold, set from --links= in main before the benchmarks run.
int g_iLinks = 10000;
// Pipe ends to and from the generator, set in main after fork; each Ask writes its command to the
// first and reads its reply from the second.
int g_toChild = -1;
int g_fromChild = -1;

// ---------------------------------------------------------------------------------------------------
// Load generator (child process)

sockaddr_in Address(std::uint32_t hostOrder, int port) {
    // Port and address come in host order and are converted to network order here.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    a.sin_addr.s_addr = htonl(hostOrder);
    return a;
}

// Source address number i: 127.10.0.1 upward, skipping .0 and .255 in the last two places.
std::uint32_t SourceAddress(int i) {
    const std::uint32_t a = 10 + static_cast<std::uint32_t>(i / (250 * 250));
    const std::uint32_t b = 1 + static_cast<std::uint32_t>((i / 250) % 250);
    const std::uint32_t c = 1 + static_cast<std::uint32_t>(i % 250);
    return (127u << 24) | (a << 16) | (b << 8) | c;
}

int Connect(int i, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Binding the source address with port 0 leaves the port to the kernel, so link i always comes
    // from its own 127.x.y.z address.
    sockaddr_in from = Address(SourceAddress(i), 0);
    sockaddr_in to = Address(0x7F000001u, port);
    // A failed bind or connect closes the socket and answers -1; the caller just skips it, so
    // fewer links than asked can be held.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// `count` round trips of 64 bytes, on the held links in turn, one at a time: the round-trip times
// as "p50 p99 max" in microseconds.
std::string RoundTrips(const std::vector<int>& fds, long long count) {
    // Empty or zero requests answer zeros, which BM_Latency reads as failure because p50 is then
    // 0.
    if (fds.empty() || count <= 0) return "0 0 0";
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(count));
    char block[64];
    std::memset(block, 0x68, sizeof block);
    for (long long i = 0; i < count; ++i) {
        // Trips cycle over the links: with 2000 links and 4000 trips, each link carries two.
        const int fd = fds[static_cast<std::size_t>(i) % fds.size()];
        const auto start = std::chrono::steady_clock::now();
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a short or
        // failed send ends the series.
        if (::send(fd, block, sizeof block, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof block)) break;
        std::size_t got = 0;
        char in[256];
        // The echo may come back in pieces, so reads go on until all 64 bytes are in; 5 s with no
        // data or a closed link ends the series, keeping the times gathered so far.
        while (got < sizeof block) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            const ssize_t n = ::recv(fd, in, sizeof in, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got < sizeof block) break;
        // Timed from before the send to after the last echoed byte, in microseconds.
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (times.empty()) return "0 0 0";
    std::sort(times.begin(), times.end());
    // Index q*(n-1) rounded down: of 4000 sorted times, p50 is index 1999 and p99 index 3959.
    auto at = [&](double q) { return times[static_cast<std::size_t>(q * static_cast<double>(times.size() - 1))]; };
    return std::to_string(at(0.5)) + " " + std::to_string(at(0.99)) + " " + std::to_string(times.back());
}

// Pushes `total` bytes through `links` connections in 4 KiB writes and reads every echo back.
long long Echo(const std::vector<int>& fds, long long total) {
    std::vector<long long> sent(fds.size(), 0), echoed(fds.size(), 0);
    // Each link's target: 64 MiB over 16 links is 4 MiB each.
    const long long share = total / static_cast<long long>(fds.size());
    char block[4096];
    std::memset(block, 0x5A, sizeof block);
    std::vector<pollfd> polls(fds.size());
    long long done = 0;
    // After 60 s the loop gives up and returns what was echoed by then.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        bool all = true;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            polls[i].fd = fds[i];
            // Writable interest only while the link is short of its share and has under 64 KiB
            // sent but not yet echoed, which keeps the bytes queued on either side bounded.
            polls[i].events = POLLIN | (sent[i] < share && sent[i] - echoed[i] < 65536 ? POLLOUT : 0);
            polls[i].revents = 0;
            if (echoed[i] < share) all = false;
        }
        // Done when every link has had its whole share echoed back.
        if (all) break;
        // Poll timeouts of 100 ms and poll errors just loop back to the deadline check.
        if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (polls[i].revents & POLLOUT) {
                // Non-blocking 4 KiB sends: a partial send counts only the bytes taken, and sent
                // may run up to one block past the share.
                const ssize_t n = ::send(fds[i], block, sizeof block, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) sent[i] += n;
            }
            if (polls[i].revents & POLLIN) {
                char in[65536];
                const ssize_t n = ::recv(fds[i], in, sizeof in, MSG_DONTWAIT);
                if (n > 0) {
                    echoed[i] += n;
                    // done sums echoed bytes over all links; it is the reply to the E command.
                    done += n;
                }
            }
        }
    }
    return done;
}

// Serves one command per line, "op port count", with one reply line per command except Q: C opens
// count more links and replies the number held, E echoes count bytes and replies the bytes echoed,
// L replies three latency figures, X closes every link and replies 0, an unknown op replies 0.
void RunGenerator(int commands, int replies) {
    std::vector<int> held;
    char line[128];
    FILE* in = ::fdopen(commands, "r");
    while (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
        char op = 0;
        int port = 0;
        long long count = 0;
        std::sscanf(line, "%c %d %lld", &op, &port, &count);
        long long result = 0;
        if (op == 'L') {
            const std::string reply = RoundTrips(held, count) + "\n";
            if (::write(replies, reply.data(), reply.size()) < 0) break;
            continue;
        }
        if (op == 'C') {
            for (long long i = 0; i < count; ++i) {
                // Numbering by held.size() gives new links addresses after those already held;
                // after X the numbering starts again at 0.
                const int fd = Connect(static_cast<int>(held.size()), port);
                if (fd >= 0) held.push_back(fd);
            }
            result = static_cast<long long>(held.size());
        } else if (op == 'E') {
            result = Echo(held, count);
        } else if (op == 'X') {
            for (int fd : held) ::close(fd);
            held.clear();
        } else if (op == 'Q') {
            break;
        }
        const std::string reply = std::to_string(result) + "\n";
        if (::write(replies, reply.data(), reply.size()) < 0) break;
    }
    // _Exit ends the forked child without running static destructors or atexit handlers, and
    // without ever returning into main's benchmark code.
    std::_Exit(0);
}

std::string AskLine(const std::string& command) {
    const std::string line = command + "\n";
    // A failed write answers an empty string, and so does end of file on the reply pipe before any
    // byte arrives.
    if (::write(g_toChild, line.data(), line.size()) < 0) return std::string();
    std::string reply;
    char c = 0;
    while (::read(g_fromChild, &c, 1) == 1 && c != '\n') reply += c;
    return reply;
}

long long Ask(const std::string& command) {
    // An empty or non-numeric reply converts to 0.
    return std::atoll(AskLine(command).c_str());
}

// ---------------------------------------------------------------------------------------------------
// Server side

class CEchoRule : public CRuleBase {
public:
    void OnConnect(CClientContext*) override { ++connects; }
    void OnDisconnect(CClientContext*, int) override { ++disconnects; }
    int OnRecv(CClientContext* ctx) override {
        bstring bytes;
        {
            // The receive buffer is swapped out under the context's lock, so the echo send below
            // runs without holding it.
            std::lock_guard<std::recursive_mutex> guard(ctx->GetLock());
            bytes.swap(ctx->GetCurrentRecvDataBuffer());
            ctx->GetCurrentRecvRawData();
        }
        // Only when echo is set, as BM_Echo and BM_Latency do; BM_AcceptAndHold leaves it off and
        // drops what arrives.
        if (echo && GetIocpServer() != nullptr) GetIocpServer()->SendData(ctx, bytes);
        return 0;
    }
    int OnSend(CClientContext* ctx) override {
        // After a send the sent-data buffer is emptied under the same lock.
        std::lock_guard<std::recursive_mutex> guard(ctx->GetLock());
        ctx->GetCurrentSentRawData();
        ctx->GetHasSentDataBuffer().clear();
        return 0;
    }
    // Atomic because WaitUntil polls them from the benchmark thread while the server updates them.
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    bool echo = false;
};

// CPU time of this process (the server side; the generator is another process), in seconds.
double ProcessCpuSeconds() {
    // RUSAGE_SELF covers every thread of this process but not the generator, which is a separate,
    // still running child.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long ResidentBytes() {
    long pages = 0, resident = 0;
    // The second field of /proc/self/statm is resident pages, multiplied by the page size; an
    // unreadable file gives 0.
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Checks the condition every millisecond; false once the limit has passed without it holding.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The last argument of every benchmark: 0 one io_context shared by the workers, 1 one per worker.
void BM_AcceptAndHold(benchmark::State& state) {
    // range(0) here is the shared or per-worker context switch, 0 or 1, from the registration.
    for (auto _ : state) {
        CEchoRule rule;
        CIocpServer server;
        server.SetRule(&rule);
        server.SetIoContextPerWorker(static_cast<int>(state.range(0)));
        if (!server.StartServer(0)) {
            state.SkipWithError("cannot listen");
            return;
        }
        const int port = server.GetListenPort(0);
        // Memory and CPU are sampled around the connect phase only, so 40 MB of growth over 10,000
        // opened links reads as about 4 KB per link.
        const long before = ResidentBytes();
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        // Blocks until the generator has tried every link; opened is the number it holds, which
        // can be below g_iLinks.
        const long long opened = Ask("C " + std::to_string(port) + " " + std::to_string(g_iLinks));
        const bool all = WaitUntil([&] { return rule.connects.load() >= opened; }, std::chrono::seconds(60));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long after = ResidentBytes();
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        // Manual time: only connecting and accepting count, not server start or teardown.
        state.SetIterationTime(seconds);
        // CPU spent by the server per accepted link: the rate a server with a core to itself
        // would reach, whatever else the machine is doing.
        state.counters["server_cpu_us_per_accept"] = opened > 0 ? cpu * 1e6 / static_cast<double>(opened) : 0;
        state.counters["links"] = static_cast<double>(rule.connects.load());
        state.counters["accepts_per_s"] = rule.connects.load() / seconds;
        state.counters["rss_MB"] = after / 1048576.0;
        state.counters["rss_per_link_KB"] = opened > 0 ? (after - before) / 1024.0 / static_cast<double>(opened) : 0;
        if (!all) state.SkipWithError("not every connection was accepted");
        // Closing all links and waiting for as many disconnects as connects before StopServer
        // leaves the generator holding nothing for the next benchmark.
        Ask("X");
        WaitUntil([&] { return rule.disconnects.load() >= rule.connects.load(); }, std::chrono::seconds(60));
        server.StopServer();
    }
}

// Starts `server` echoing on a free port (per-worker contexts as the benchmark's second argument)
// and has the helper open `links` links to it; answers the port, or 0 with the benchmark skipped
// when the server cannot listen.
int StartEchoLinks(benchmark::State& state, CEchoRule& rule, CIocpServer& server, int links, std::chrono::seconds wait,
                   long long& opened) {
    server.SetRule(&rule);
    // Here range(1) is the context switch; range(0) is the link count.
    server.SetIoContextPerWorker(static_cast<int>(state.range(1)));
    if (!server.StartServer(0)) {
        state.SkipWithError("cannot listen");
        return 0;
    }
    const int port = server.GetListenPort(0);
    opened = Ask("C " + std::to_string(port) + " " + std::to_string(links));
    // Waits up to `wait` for the server to count as many connects as the generator opened.
    WaitUntil([&] { return rule.connects.load() >= opened; }, wait);
    return port;
}

void BM_Echo(benchmark::State& state) {
    const int links = static_cast<int>(state.range(0));
    // 64 MiB in all, split evenly over the links by the generator.
    const long long total = 64LL << 20;
    for (auto _ : state) {
        CEchoRule rule;
        rule.echo = true;
        CIocpServer server;
        long long opened = 0;
        const int port = StartEchoLinks(state, rule, server, links, std::chrono::seconds(30), opened);
        if (port == 0) return;
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const long long echoed = Ask("E " + std::to_string(port) + " " + std::to_string(total));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        state.SetIterationTime(seconds);
        state.counters["server_cpu_s"] = cpu;
        state.counters["echo_MB_per_s"] = echoed / seconds / 1048576.0;
        // Allows a shortfall of one 4 KiB block per link: with 16 links, up to 64 KiB below total
        // still passes.
        if (echoed < total - opened * 4096) state.SkipWithError("echo incomplete");
        Ask("X");
        server.StopServer();
    }
}

// Round-trip latency of small frames, one at a time, over `links` held links (the tick walks all
// of them every 50 ms, each in a step of its own): median, 99th percentile and worst case.
void BM_Latency(benchmark::State& state) {
    const int links = static_cast<int>(state.range(0));
    // 4000 sequential trips; CPU per trip is divided by this count, not by the trips completed.
    const long long trips = 4000;
    for (auto _ : state) {
        CEchoRule rule;
        rule.echo = true;
        CIocpServer server;
        long long opened = 0;
        const int port = StartEchoLinks(state, rule, server, links, std::chrono::seconds(60), opened);
        if (port == 0) return;
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        // AskLine rather than Ask, because the reply is three numbers, "p50 p99 max".
        const std::string reply = AskLine("L " + std::to_string(port) + " " + std::to_string(trips));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        double p50 = 0, p99 = 0, worst = 0;
        std::sscanf(reply.c_str(), "%lf %lf %lf", &p50, &p99, &worst);
        state.SetIterationTime(seconds);
        state.counters["rtt_p50_us"] = p50;
        state.counters["rtt_p99_us"] = p99;
        state.counters["rtt_max_us"] = worst;
        state.counters["server_cpu_us_per_trip"] = cpu * 1e6 / static_cast<double>(trips);
        // A p50 of 0 means the generator timed no trip at all.
        if (p50 <= 0) state.SkipWithError("round trips failed");
        Ask("X");
        WaitUntil([&] { return rule.disconnects.load() >= rule.connects.load(); }, std::chrono::seconds(60));
        server.StopServer();
    }
}

}  // namespace

// Argument is the context switch only; one iteration each, timed by SetIterationTime.
BENCHMARK(BM_AcceptAndHold)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// Args are {links, context switch}: 1 and 16 links, each under both modes.
BENCHMARK(BM_Echo)->Args({1, 0})->Args({1, 1})->Args({16, 0})->Args({16, 1})->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);
// 1 and 2000 held links, each with shared and per-worker contexts.
BENCHMARK(BM_Latency)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // --links= is picked out before benchmark::Initialize; values below 1 become 1.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--links=", 8) == 0) g_iLinks = std::max(1, std::atoi(argv[i] + 8));

    // Both processes hold one descriptor per link and then some.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // The soft descriptor limit is raised to the hard one before fork, so the generator inherits
    // it too.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    // Only a warning: the run goes on, and Connect failures just leave fewer links held.
    if (limit.rlim_cur < static_cast<rlim_t>(g_iLinks) + 100)
        std::fprintf(stderr, "descriptor limit %llu is below the %d links asked for\n",
                     static_cast<unsigned long long>(limit.rlim_cur), g_iLinks);

    // A home of its own: MarkIP on (every source address differs, so nothing is replaced).
    char pattern[] = "/tmp/linkbench-XXXXXX";
    // mkdtemp fills in the XXXXXX in place; on failure the home and MarkIP setup are skipped.
    const char* home = ::mkdtemp(pattern);
    if (home != nullptr) {
        // Widens the path byte by byte, which holds for this ASCII template.
        SetHomeFolder(std::wstring(home, home + std::strlen(home)) + L"/");
        EnsureFolder(HomePath(L"config/"));
        ProfileWriteInt(kSettingsSection, L"MarkIP", 1, GetSettingsPath());
    }

    int toChild[2], fromChild[2];
    // toChild carries commands to the generator, fromChild its replies.
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return 1;
    const pid_t child = ::fork();
    // Forked before benchmark::Initialize and before any CIocpServer exists, so the child copies a
    // single-threaded process; RunGenerator never returns.
    if (child == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        RunGenerator(toChild[0], fromChild[1]);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The parent has closed its copies of the child's ends, so a dead generator shows up as end of
    // file in AskLine instead of a hang.
    g_toChild = toChild[1];
    g_fromChild = fromChild[0];

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Q ends the generator's loop with no reply; closing the pipe ends it too if it is still
    // reading, and waitpid reaps it.
    Ask("Q");
    ::close(g_toChild);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (home != nullptr) {
        std::error_code ec;
        // Removes the temporary home and its settings, ignoring errors.
        std::filesystem::remove_all(home, ec);
    }
    return 0;
}
