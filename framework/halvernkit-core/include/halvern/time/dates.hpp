#pragma once

#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <string>

namespace halvern::time::dates {

/// A date-time in a time zone: its instant, its zone and so its civil date, time and offset.
using ZonedTime = date::zoned_time<std::chrono::nanoseconds>;

/// The difference from A to B worded for people, by its largest non-zero calendar unit: "3 days
/// ago", "in 2 weeks", "just now"; compact: "3d ago", "in 2w". Empty when A and B are in
/// different time zones.
std::string diff_for_humans(const ZonedTime& a, const ZonedTime& b, bool compact);

/// "today" when A equals B, else the difference of their midnights in UTC, as above.
std::string date_for_humans(date::year_month_day a, date::year_month_day b, bool compact);

/// `diff_for_humans` of `value` against now (in `value`'s zone), long and compact. Outside the
/// application a panic naming "halvern::now()".
std::string for_humans(const ZonedTime& value);
std::string compact_for_humans(const ZonedTime& value);

}  // namespace halvern::time::dates
