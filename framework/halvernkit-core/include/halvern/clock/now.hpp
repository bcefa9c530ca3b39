#pragma once

#include <halvern/clock/clock.hpp>
#include <halvern/time/dates.hpp>

#include <chrono>
#include <source_location>

namespace halvern::context {
class Context;
}

namespace halvern::clock {

/// The time of `context`'s application clock.
std::chrono::system_clock::time_point now_of(context::Context context);

/// The current context's clock, else the operating system's time. Never fails.
std::chrono::system_clock::time_point system_now() noexcept;

/// `system_now` as an instant. Never fails.
Instant timestamp_now() noexcept;

/// The span from now to now plus `value`: `value` itself, zero for a negative one, and the
/// largest duration when now plus `value` lies past the latest instant. Never fails.
std::chrono::nanoseconds duration_from_now(std::chrono::nanoseconds value) noexcept;

/// Today's date in UTC by the application clock. Outside the application a panic.
date::year_month_day today(std::source_location location = std::source_location::current());

/// `halvern::now()` in the time zone of `value`. Outside the application a panic.
time::dates::ZonedTime now_in_zone_of(const time::dates::ZonedTime& value,
                                      std::source_location location = std::source_location::current());

}  // namespace halvern::clock
