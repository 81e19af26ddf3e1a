#pragma once
// The clocks of the protocol engine, handed to it as one object instead of read from statics: the
// engine clock, in seconds, which starts at the wall clock and is advanced by its owner once a
// second (the windows' one-second timer, the headless station's soft clock) and on which every
// protocol wait is measured (link check, task intervals, command time-outs and delays); and the
// wall clock, which only task start times and clock-setting boundaries are compared with. Tests
// pass a clock they set by hand.

#include <atomic>
#include <cstdint>

class CEngineClock {
public:
    /// The engine clock starts at the wall clock.
    CEngineClock();
    virtual ~CEngineClock();
    CEngineClock(const CEngineClock&) = delete;
    CEngineClock& operator=(const CEngineClock&) = delete;

    /// The engine clock, seconds.
    std::int64_t Now() const { return m_tNow.load(); }
    /// What the owner's one-second timer does: `rule.GetClock().Advance();`.
    void Advance(std::int64_t seconds = 1) { m_tNow += seconds; }
    void Set(std::int64_t seconds) { m_tNow = seconds; }
    /// The wall clock, seconds since 1970 (time(nullptr) unless a test's clock says otherwise).
    virtual std::int64_t WallNow() const;

private:
    std::atomic<std::int64_t> m_tNow;
};
