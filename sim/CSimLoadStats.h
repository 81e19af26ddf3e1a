#pragma once
// Heartbeat round trips of a fleet, for load tests of a master station: how long each heartbeat
// waited for its confirmation, and how many were confirmed in the window that starts when the
// whole fleet is logged in and ends when the run stops. Filled from every I/O thread at once.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "sim/CSimTerminal.h"

class CSimLoadStats {
public:
    using Clock = std::chrono::steady_clock;

    /// Opens the window (the whole fleet is logged in); samples before it are not kept.
    void Begin();
    /// Closes the window (the run is stopping); samples after it are not kept.
    void End();
    /// One confirmed heartbeat that waited `micros` microseconds.
    void Add(std::int64_t micros);

    std::uint64_t Count() const { return m_iCount.load(); }
    /// The round trip below which `share` (0 to 1) of the samples lie, in milliseconds; 0 without samples.
    double PercentileMs(double share) const;
    /// "heartbeat latency: N confirmed in S.SSS s (R/s), p50 X ms, p90 X ms, p99 X ms, max X ms",
    /// or a line that says the window never opened.
    std::string Summary() const;

    // Histogram buckets: one per microsecond below 1024 us, then 512 per power of two, so a
    // bucket is never wider than 0.2 % of its value; the last one holds everything above ~70 s.
    static constexpr int kLinear = 1024;
    static constexpr int kPerOctave = 512;
    static constexpr int kOctaves = 17;
    static constexpr int kBuckets = kLinear + kPerOctave * kOctaves;
    static int BucketOf(std::int64_t micros);
    static std::int64_t BucketLow(int bucket);

private:
    std::array<std::atomic<std::uint64_t>, kBuckets> m_buckets{};
    std::atomic<std::uint64_t> m_iCount{0};
    std::atomic<std::int64_t> m_iMax{0};
    std::atomic<int> m_iPhase{0};  // 0 before the window, 1 inside, 2 after
    Clock::time_point m_tBegin{};
    std::atomic<std::int64_t> m_iWindowUs{0};
};

/// One terminal's heartbeat in flight: call Before and After around each step of the terminal
/// (bytes received, timer); a confirmation that came in between yields its round trip, and a
/// heartbeat that went out starts the next wait.
class CSimHeartbeatWatch {
public:
    void Before(const SSimCounters& counters) {
        m_iSent = counters.heartbeatsSent;
        m_iConfirmed = counters.heartbeatsConfirmed;
    }
    void After(const SSimCounters& counters, CSimLoadStats& stats);

private:
    std::uint64_t m_iSent = 0;
    std::uint64_t m_iConfirmed = 0;
    bool m_bWaiting = false;
    CSimLoadStats::Clock::time_point m_tSent{};
};
