/*
 * Reads the current time from the application's clock, reached through the current task context.
 * `system_now` and `timestamp_now` fall back to the system clock when no context is current.
 * `now`, `today` and `now_in_zone_of` require a context and panic outside the application. `now`
 * gives UTC, and the other two are built on it.
 */
#include <halvern/clock/now.hpp>

#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/now.hpp>

namespace halvern::clock {
namespace {

// The name `expect_current` reports when `halvern::now` runs with no current context.
constexpr std::string_view kRequester = "halvern::now()";

const date::time_zone* utc() { return date::locate_zone("UTC"); }

}  // namespace

std::chrono::system_clock::time_point now_of(context::Context context) { return context.app().clock().now(); }

std::chrono::system_clock::time_point system_now() noexcept {
    if (auto context = context::Context::try_current()) return context->app().clock().now();
    return std::chrono::system_clock::now();
}

Instant timestamp_now() noexcept {
    // The system clock counts nanoseconds in 64 bits, so every time it gives is an instant.
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(system_now());
}

// Gives `value` unchanged, except that a negative one becomes zero (-5ns gives 0) and one whose
// sum with now overflows 64 bits becomes the largest duration.
std::chrono::nanoseconds duration_from_now(std::chrono::nanoseconds value) noexcept {
    if (value.count() < 0) return std::chrono::nanoseconds::zero();
    std::int64_t later = 0;
    if (__builtin_add_overflow(timestamp_now().time_since_epoch().count(), value.count(), &later)) {
        return std::chrono::nanoseconds::max();
    }
    return value;
}

date::year_month_day today(std::source_location location) {
    // `now` is in UTC, so this is the UTC calendar day.
    return date::year_month_day(date::floor<date::days>(halvern::now(location).get_sys_time()));
}

time::dates::ZonedTime now_in_zone_of(const time::dates::ZonedTime& value, std::source_location location) {
    // The same instant as `now`, shown in the time zone of `value`.
    return time::dates::ZonedTime(value.get_time_zone(), halvern::now(location).get_sys_time());
}

}  // namespace halvern::clock

namespace halvern {

time::dates::ZonedTime now(std::source_location location) {
    context::Context context = context::Context::expect_current(clock::kRequester, location);
    auto instant = std::chrono::time_point_cast<std::chrono::nanoseconds>(context.app().clock().now());
    return time::dates::ZonedTime(clock::utc(), instant);
}

}  // namespace halvern
