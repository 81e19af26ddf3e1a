/*
 * Keeps a lock-free histogram of heartbeat round trips, together with the window in which they
 * count. Begin and End move an atomic phase from 0 to 1 and then to 2, each at most once. Add
 * records only while the phase is 1: into exact buckets below 1024 µs and log-spaced ones above,
 * plus a count and a running maximum. CSimHeartbeatWatch turns each terminal's counter changes
 * into samples. PercentileMs and Summary read the histogram back, possibly while samples are still
 * arriving.
 */
#include "sim/CSimLoadStats.h"

#include <cstdio>

namespace {

std::int64_t MicrosSince(CSimLoadStats::Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::microseconds>(CSimLoadStats::Clock::now() - since).count();
}

}  // namespace

// Example: 5000 µs passes 2048 and 4096 but not 8192, so it falls in octave 2 with step 8. The
// offset is (5000 - 4096) / 8 = 113, giving bucket 1024 + 2 * 512 + 113 = 2161. Negative values go
// to bucket 0.
int CSimLoadStats::BucketOf(std::int64_t micros) {
    if (micros < kLinear) return micros < 0 ? 0 : static_cast<int>(micros);
    // Octave k (from 0) covers [1024 << k, 2048 << k) in 512 steps of 2 << k.
    int octave = 0;
    while (octave < kOctaves - 1 && micros >= (std::int64_t{2 * kLinear} << octave)) ++octave;
    const std::int64_t step = std::int64_t{2} << octave;
    std::int64_t offset = (micros - (std::int64_t{kLinear} << octave)) / step;
    // Only the last octave can run past its 512 steps, because the loop stops there. Everything
    // beyond its range lands in the final bucket.
    if (offset >= kPerOctave) offset = kPerOctave - 1;
    return kLinear + octave * kPerOctave + static_cast<int>(offset);
}

// The inverse of BucketOf at the lower edge: bucket 2161 gives 4096 + 113 * 8 = 5000.
std::int64_t CSimLoadStats::BucketLow(int bucket) {
    if (bucket < kLinear) return bucket;
    const int octave = (bucket - kLinear) / kPerOctave;
    const int offset = (bucket - kLinear) % kPerOctave;
    return (std::int64_t{kLinear} << octave) + static_cast<std::int64_t>(offset) * (std::int64_t{2} << octave);
}

void CSimLoadStats::Begin() {
    int before = 0;
    // The window opens once; the start time is written before the phase makes it visible.
    const Clock::time_point now = Clock::now();
    // A later Begin returns here and leaves the first start time in place.
    if (m_iPhase.load() != 0) return;
    m_tBegin = now;
    m_iPhase.compare_exchange_strong(before, 1);
}

void CSimLoadStats::End() {
    int inside = 1;
    // An End before any Begin finds phase 0, so the exchange fails and the window stays unopened.
    // A second End fails too, which keeps the first length.
    const std::int64_t window = m_iPhase.load() == 1 ? MicrosSince(m_tBegin) : 0;
    if (m_iPhase.compare_exchange_strong(inside, 2)) m_iWindowUs = window;
}

void CSimLoadStats::Add(std::int64_t micros) {
    // Samples outside the window are dropped. The relaxed increments give readers totals only,
    // with no order between bucket and count.
    if (m_iPhase.load() != 1) return;
    m_buckets[static_cast<std::size_t>(BucketOf(micros))].fetch_add(1, std::memory_order_relaxed);
    m_iCount.fetch_add(1, std::memory_order_relaxed);
    std::int64_t max = m_iMax.load(std::memory_order_relaxed);
    // On failure, compare_exchange_weak reloads max, so the loop ends as soon as another thread
    // has stored a value at least as large.
    while (micros > max && !m_iMax.compare_exchange_weak(max, micros, std::memory_order_relaxed)) {
    }
}

double CSimLoadStats::PercentileMs(double share) const {
    const std::uint64_t count = m_iCount.load();
    if (count == 0) return 0.0;
    // The sample of rank ceil(share * count), 1-based, reported at its bucket's lower edge (the
    // exact value below 1 ms, within 0.2 % above).
    std::uint64_t rank = static_cast<std::uint64_t>(share * static_cast<double>(count) + 0.999999);
    // Example: 7 samples at share 0.5 give rank 4, and 10 samples at 0.9 give rank 9. The clamps
    // keep share 0 and share 1 within 1 to count.
    if (rank < 1) rank = 1;
    if (rank > count) rank = count;
    std::uint64_t seen = 0;
    for (int bucket = 0; bucket < kBuckets; ++bucket) {
        seen += m_buckets[static_cast<std::size_t>(bucket)].load(std::memory_order_relaxed);
        if (seen >= rank) return static_cast<double>(BucketLow(bucket)) / 1000.0;
    }
    // Reached only when the buckets add up to fewer than rank, as can happen while Add runs on
    // other threads.
    return static_cast<double>(m_iMax.load()) / 1000.0;
}

std::string CSimLoadStats::Summary() const {
    const int phase = m_iPhase.load();
    if (phase == 0) return "heartbeat latency: no window (the whole fleet never logged in)";
    // While the window is still open, its length so far is used.
    const std::int64_t windowUs = phase == 2 ? m_iWindowUs.load() : MicrosSince(m_tBegin);
    const double seconds = static_cast<double>(windowUs) / 1e6;
    const std::uint64_t count = m_iCount.load();
    char line[256];
    std::snprintf(line, sizeof line,
                  "heartbeat latency: %llu confirmed in %.3f s (%.0f/s), p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, "
                  "max %.3f ms",
                  static_cast<unsigned long long>(count), seconds,
                  seconds > 0 ? static_cast<double>(count) / seconds : 0.0, PercentileMs(0.50), PercentileMs(0.90),
                  PercentileMs(0.99), static_cast<double>(m_iMax.load()) / 1000.0);
    return line;
}

void CSimHeartbeatWatch::After(const SSimCounters& counters, CSimLoadStats& stats) {
    // Nothing changed during the step, so no sample is taken and any wait goes on.
    if (counters.heartbeatsConfirmed == m_iConfirmed && counters.heartbeatsSent == m_iSent) return;
    const CSimLoadStats::Clock::time_point now = CSimLoadStats::Clock::now();
    // A confirmation settles the heartbeat in flight; a heartbeat sent in the same step (closed
    // loop) starts the next wait.
    if (counters.heartbeatsConfirmed != m_iConfirmed && m_bWaiting) {
        // The m_bWaiting guard stops a confirmation from giving a sample when no heartbeat was
        // seen going out. The round trip is measured from the After call that saw the send.
        stats.Add(std::chrono::duration_cast<std::chrono::microseconds>(now - m_tSent).count());
        m_bWaiting = false;
    }
    if (counters.heartbeatsSent != m_iSent) {
        m_tSent = now;
        m_bWaiting = true;
    }
}
