// The load-test helpers: the round-trip histogram and its percentiles, the heartbeat watch, and
// the closed heartbeat loop of a terminal.

#include "sim/CSimCatalog.h"
#include "sim/CSimLoadStats.h"
#include "sim/CSimTerminal.h"
#include "sim/tests/SimTestHelpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(SimLoadStats, BucketsCoverEveryValueWithinTwoPerMille) {
    // Every bucket starts where the one before ends, and a value lands in the bucket whose lower
    // edge is at most 0.2 % below it.
    for (int bucket = 1; bucket < CSimLoadStats::kBuckets; ++bucket) {
        ASSERT_GT(CSimLoadStats::BucketLow(bucket), CSimLoadStats::BucketLow(bucket - 1)) << bucket;
    }
    for (std::int64_t micros : {0LL, 1LL, 1023LL, 1024LL, 1025LL, 2047LL, 2048LL, 99999LL, 1000000LL, 60000000LL}) {
        const int bucket = CSimLoadStats::BucketOf(micros);
        const std::int64_t low = CSimLoadStats::BucketLow(bucket);
        EXPECT_LE(low, micros) << micros;
        EXPECT_LE(static_cast<double>(micros - low), 0.002 * static_cast<double>(micros) + 0.5) << micros;
        if (bucket + 1 < CSimLoadStats::kBuckets) {
            EXPECT_GT(CSimLoadStats::BucketLow(bucket + 1), micros) << micros;
        }
    }
    EXPECT_EQ(CSimLoadStats::BucketOf(-5), 0);
    EXPECT_EQ(CSimLoadStats::BucketOf(INT64_MAX / 2), CSimLoadStats::kBuckets - 1);
}

TEST(SimLoadStats, PercentilesOnlyInsideTheWindow) {
    CSimLoadStats stats;
    stats.Add(5000);  // before the fleet is logged in: not kept
    EXPECT_NE(stats.Summary().find("no window"), std::string::npos);
    stats.Begin();
    for (int i = 1; i <= 100; ++i) stats.Add(i * 100);  // 0.1 ms .. 10 ms
    stats.End();
    stats.Add(900000);  // after the stop: not kept
    EXPECT_EQ(stats.Count(), 100u);
    EXPECT_NEAR(stats.PercentileMs(0.50), 5.0, 0.011);
    EXPECT_NEAR(stats.PercentileMs(0.99), 9.9, 0.021);
    EXPECT_NEAR(stats.PercentileMs(1.0), 10.0, 0.021);
    EXPECT_NE(stats.Summary().find("100 confirmed"), std::string::npos) << stats.Summary();
    EXPECT_NE(stats.Summary().find("max 10.000 ms"), std::string::npos) << stats.Summary();
}

TEST(SimLoadStats, WatchTimesConfirmationsOfHeartbeatsSentBeforeThem) {
    CSimLoadStats stats;
    stats.Begin();
    CSimHeartbeatWatch watch;
    SSimCounters counters;
    // A confirmation with no heartbeat in flight (a login) yields nothing.
    watch.Before(counters);
    counters.heartbeatsConfirmed = 1;
    watch.After(counters, stats);
    EXPECT_EQ(stats.Count(), 0u);
    // Sent in one step, confirmed in a later one; a step that confirms and sends again (the closed
    // loop) yields one round trip and starts the next.
    watch.Before(counters);
    counters.heartbeatsSent = 1;
    watch.After(counters, stats);
    watch.Before(counters);
    counters.heartbeatsConfirmed = 2;
    counters.heartbeatsSent = 2;
    watch.After(counters, stats);
    EXPECT_EQ(stats.Count(), 1u);
    watch.Before(counters);
    counters.heartbeatsConfirmed = 3;
    watch.After(counters, stats);
    EXPECT_EQ(stats.Count(), 2u);
}

TEST(SimLoadStats, ClosedLoopHeartbeatsAgainOnEachConfirmation) {
    CSimCatalog catalog;
    SSimTerminalConfig config;
    config.heartbeatSeconds = 10;
    config.closedLoop = true;
    CSimTerminal terminal(config, catalog);
    std::vector<bstring> out;
    terminal.OnLinkUp(0, out);
    out.clear();
    terminal.OnFrame(LinkAnswer(0), 5, out);
    EXPECT_TRUE(out.empty());  // the first heartbeat waits for its moment in the first period
    const std::int64_t wake = terminal.NextWake();
    ASSERT_LE(wake, 10005);
    terminal.OnTimer(wake, out);
    ASSERT_EQ(out.size(), 1u);
    for (int beat = 1; beat <= 3; ++beat) {
        out.clear();
        terminal.OnFrame(LinkAnswer(0), wake + beat, out);
        ASSERT_EQ(out.size(), 1u) << beat;
    }
    EXPECT_EQ(terminal.Counters().heartbeatsSent, 4u);
    EXPECT_EQ(terminal.Counters().heartbeatsConfirmed, 3u);
    // A denial breaks the loop: the terminal pauses and logs in again.
    out.clear();
    terminal.OnFrame(LinkAnswer(1), wake + 10, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(terminal.GetState(), CSimTerminal::State::LoginPause);
}

}  // namespace
