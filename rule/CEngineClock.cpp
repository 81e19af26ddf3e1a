/*
 * Starts the engine clock at the wall clock; WallNow reads the wall clock afresh each time from
 * time(nullptr).
 */
#include "rule/CEngineClock.h"

#include <ctime>

CEngineClock::CEngineClock() : m_tNow(static_cast<std::int64_t>(std::time(nullptr))) {}

CEngineClock::~CEngineClock() = default;

std::int64_t CEngineClock::WallNow() const {
    return static_cast<std::int64_t>(std::time(nullptr));
}
