/*
 * Parsing and formatting helpers for the schedule tests, all in UTC at whole-second or millisecond
 * precision.
 */
#pragma once

// Instants written as the tests read them: "2026-03-14T10:00:05" in UTC.

#include <halvern/clock/clock.hpp>

#include <date/date.h>

#include <optional>
#include <sstream>
#include <string>

namespace halvern::schedule::fakes {

inline clock::Instant utc(const char* text) {
    std::istringstream in(text);
    date::sys_seconds seconds;
    in >> date::parse("%Y-%m-%dT%H:%M:%S", seconds);
    return clock::Instant(seconds.time_since_epoch());
}

/// "2026-03-14T10:00:05", or "none".
inline std::string utc_text(std::optional<clock::Instant> instant) {
    if (!instant) return "none";
    return date::format("%Y-%m-%dT%H:%M:%S", std::chrono::floor<std::chrono::seconds>(*instant));
}

/// "10:00:05.000".
inline std::string clock_text(clock::Instant at) {
    // Flooring to milliseconds makes date::format print the seconds with three fractional digits,
    // time of day only.
    return date::format("%H:%M:%S", std::chrono::floor<std::chrono::milliseconds>(at));
}

}  // namespace halvern::schedule::fakes
