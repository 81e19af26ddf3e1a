// A thousand terminals against one master station over loopback, a third of them misbehaving in
// each of two ways: the steady third must not notice, every link that ends must be released and
// logged, and the master's descriptors and memory must come back once the fleet has gone.

#include "sim/CSimCatalog.h"
#include "sim/CSimFleet.h"
#include "sim/CSimOptions.h"
#include "sim/tests/FaultSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Fault;

// The master and the fleets each hold a socket per terminal, plus their own: well above the
// usual soft limit of 1024. Answers the soft limit afterwards (the master inherits it).
rlim_t RaiseDescriptorLimit(rlim_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur >= wanted) return limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

// The trace records of the master ("date time TERMINAL MESSAGE" lines), as connection and
// disconnection counts per terminal text.
struct STraceCounts {
    std::map<std::string, int> connects;
    std::map<std::string, int> disconnects;
    int totalConnects = 0;
    int totalDisconnects = 0;
};

STraceCounts CountTraceRecords(const std::string& text) {
    static const std::string kConnected = "终端已经连接，但未登录";
    STraceCounts counts;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find("\r\n", begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        begin = end + 2;
        // Date and time hold one blank; the terminal text none.
        const std::size_t first = line.find(' ');
        const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        const std::size_t third = second == std::string::npos ? second : line.find(' ', second + 1);
        if (third == std::string::npos) continue;
        const std::string terminal = line.substr(second + 1, third - second - 1);
        const std::string message = line.substr(third + 1);
        if (message == kConnected) {
            ++counts.connects[terminal];
            ++counts.totalConnects;
        } else if (message.find("掉线(") != std::string::npos) {
            ++counts.disconnects[terminal];
            ++counts.totalDisconnects;
        }
    }
    return counts;
}

// The three thirds, each from addresses of its own, so that the master's one link per address
// (MarkIP) pits a terminal only against its own earlier links. Answers must come within 3 s, or
// the terminal counts an error.
struct SMixedRun {
    SFleetRun dropping;      // drop every link half-way through its first frame, reconnect soon
    SFleetRun reconnecting;  // drop a third of the frames half-way, reconnect at once from the same address and port
    SFleetRun steady;        // heartbeat every second
};

SMixedRun RunMixedFleet(int port, const std::string& seconds) {
    SMixedRun run;
    std::thread dropping([&] {
        run.dropping = RunFleet(
            port, {"--count", "333", "--first-address", "1", "--source-base", "127.1.0.1", "--heartbeat", "1",
                   "--drop-mid-frame", "1", "--reconnect", "0.2", "--answer-timeout", "3", "--duration", seconds});
    });
    std::thread reconnecting([&] {
        run.reconnecting = RunFleet(port, {"--count", "333", "--first-address", "1001", "--source-base", "127.2.0.1",
                                           "--heartbeat", "1", "--drop-mid-frame", "0.3", "--reconnect-at-once",
                                           "--reconnect", "0.2", "--answer-timeout", "3", "--duration", seconds});
    });
    run.steady = RunFleet(port, {"--count", "334", "--first-address", "2001", "--source-base", "127.3.0.1",
                                 "--heartbeat", "1", "--answer-timeout", "3", "--duration", seconds});
    dropping.join();
    reconnecting.join();
    return run;
}

// Waits until the master has logged as many disconnections as connections, and answers the counts.
STraceCounts WaitAllLinksLogged(const CServeChild& serve, std::chrono::seconds limit) {
    STraceCounts counts;
    WaitFor(
        [&] {
            counts = CountTraceRecords(ReadLogs(serve.Logs(), "TraceData-"));
            return counts.totalConnects > 0 && counts.totalConnects == counts.totalDisconnects;
        },
        limit);
    return counts;
}

TEST(FaultFleet, SteadyTerminalsStayConfirmedWhileOthersDropAndReconnect) {
    if (RaiseDescriptorLimit(8192) < 4096)
        GTEST_SKIP() << "a thousand terminals need 4096 open files; the hard limit is lower";
    CTempFolder root;
    ASSERT_FALSE(root.Path().empty());
    CServeChild serve;
    ASSERT_TRUE(serve.Start(root.Path(), {"--tcp"}));  // MarkIP left at its default, 1
    const int port = serve.WaitReady();
    ASSERT_GT(port, 0) << serve.ReadyLine();

    // A first, shorter round of the same mix opens the log files, fills the master's pool of
    // released link records and its allocator, so that the level taken afterwards is the one a
    // master without leaks comes back to. It lasts long enough for a thousand logins on a busy
    // machine (under a sanitizer, beside other tests, two seconds let 256 of 334 through).
    const SMixedRun warmUp = RunMixedFleet(port, "4");
    ASSERT_EQ(warmUp.steady.totals.counters.loginsConfirmed, 334u);
    const STraceCounts warmUpCounts = WaitAllLinksLogged(serve, std::chrono::seconds(30));
    ASSERT_EQ(warmUpCounts.totalConnects, warmUpCounts.totalDisconnects);
    const int fdsBefore = OpenDescriptors(serve.Pid());
    const long rssBefore = ResidentKiB(serve.Pid());
    ASSERT_GT(fdsBefore, 0);
    ASSERT_GT(rssBefore, 0);

    std::atomic<bool> running{true};
    std::atomic<long> rssPeak{rssBefore};
    std::thread sampler([&] {
        while (running) {
            rssPeak = std::max(rssPeak.load(), ResidentKiB(serve.Pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const SMixedRun run = RunMixedFleet(port, "5");
    running = false;
    sampler.join();
    ASSERT_TRUE(serve.Alive());

    // The steady third: one login each, never repeated, every heartbeat confirmed in time (the
    // last one may still be on its way when the run ends), no link ever ended by the master.
    const SFleetRun& calm = run.steady;
    const SSimCounters& c = calm.totals.counters;
    EXPECT_EQ(calm.allLoggedIn.rfind("all 334 terminals logged in", 0), 0u) << calm.allLoggedIn;
    EXPECT_EQ(c.loginsSent, 334u);
    EXPECT_EQ(c.loginsConfirmed, 334u);
    EXPECT_GE(c.heartbeatsConfirmed, 334u * 2);
    EXPECT_LE(c.heartbeatsSent - c.heartbeatsConfirmed, 334u);
    EXPECT_EQ(c.errors, 0u);
    EXPECT_EQ(c.denials, 0u);
    EXPECT_EQ(calm.totals.linksLost + calm.totals.connectFailures, 0u);
    EXPECT_EQ(calm.totals.connects, 334u);

    // The misbehaving thirds did misbehave, repeatedly, and the reconnecting one still got in.
    EXPECT_GE(run.dropping.totals.drops, 333u * 3);
    EXPECT_EQ(run.dropping.totals.counters.loginsConfirmed, 0u);
    EXPECT_GE(run.reconnecting.totals.drops, 333u);
    EXPECT_EQ(run.reconnecting.allLoggedIn.rfind("all 333 terminals logged in", 0), 0u) << run.reconnecting.allLoggedIn;

    // Every link is released and logged as disconnected: per link for the dropping third (its
    // links never get a terminal address, so their records carry "ip:port"), in total for all.
    // The fleets have closed everything by now; the master catches up within bounds.
    const STraceCounts counts = WaitAllLinksLogged(serve, std::chrono::seconds(30));
    EXPECT_EQ(counts.totalConnects, counts.totalDisconnects);
    int droppedLinks = 0;
    for (const auto& [terminal, connects] : counts.connects) {
        if (terminal.rfind("127.1.", 0) != 0) continue;
        droppedLinks += connects;
        const auto found = counts.disconnects.find(terminal);
        EXPECT_EQ(found == counts.disconnects.end() ? 0 : found->second, connects) << terminal;
    }
    EXPECT_GE(droppedLinks, 333 * 3);

    // Descriptors come back to their level exactly: every socket is closed.
    EXPECT_TRUE(WaitFor([&] { return OpenDescriptors(serve.Pid()) <= fdsBefore; }, std::chrono::seconds(20)))
        << OpenDescriptors(serve.Pid()) << " open, " << fdsBefore << " before";
    // Memory comes back to within 4 MiB plus 512 bytes per link of this round. The master's
    // terminal list keeps a row per link key it has seen ("ip:port", about 200 bytes; rows stay
    // when links go, as in the workbench), and the allocator keeps some pages; a leaked link
    // record or I/O buffer (kilobytes each, thousands of links) would pass the bound. Under
    // AddressSanitizer freed memory sits in quarantine, so there the bound is left to its leak
    // check, which fails the master's exit status below; ThreadSanitizer keeps its own records of
    // every thread and lock the links used, so there too the bound means nothing.
    const long rssAfter = ResidentKiB(serve.Pid());
    const long links = counts.totalConnects - warmUpCounts.totalConnects;
    std::printf(
        "master: %d descriptors before, %d after; resident %ld KiB before, %ld peak, %ld after; "
        "%ld links this round\n",
        fdsBefore, OpenDescriptors(serve.Pid()), rssBefore, rssPeak.load(), rssAfter, links);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LE(rssAfter, rssBefore + 4 * 1024 + links / 2) << "KiB";
#endif
    EXPECT_EQ(serve.Stop(), 0);
}

}  // namespace
