#pragma once

#include <compare>
#include <cstdint>

namespace halvern::db::neutral {

/// A calendar date: year (-9999..9999 in use), month 1..12, day 1..31.
struct Date {
    std::int16_t year = 1970;
    std::uint8_t month = 1;
    std::uint8_t day = 1;
    friend auto operator<=>(const Date&, const Date&) = default;
};

/// A wall-clock time of day to the nanosecond, without a zone.
struct Time {
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint32_t nanosecond = 0;  ///< 0..999,999,999
    friend auto operator<=>(const Time&, const Time&) = default;
};

/// A civil date and time, without a zone or offset.
struct DateTime {
    Date date;
    Time time;
    friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

/// An instant: seconds since 1970-01-01T00:00:00Z and the nanoseconds into that second.
struct Timestamp {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;  ///< 0..999,999,999
    friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

}  // namespace halvern::db::neutral
