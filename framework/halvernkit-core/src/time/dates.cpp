/*
 * Describes the distance between two times in words, such as "3 days ago" or "in 2 hours", naming
 * only the largest nonzero unit. The difference is taken on local times: months and years follow
 * the calendar, and smaller units are exact. `date_for_humans` compares two calendar dates by
 * placing each at midnight UTC.
 */
#include <halvern/time/dates.hpp>

#include <halvern/panic.hpp>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace halvern::time::dates {
namespace {

using LocalTime = date::local_time<std::chrono::nanoseconds>;

struct Unit {
    std::int64_t value;
    std::string_view long_name;
    std::string_view short_name;
};

// `date` plus `months` calendar months, the day kept or clamped to the month's last day.
date::year_month_day add_months(date::year_month_day date, std::int64_t months) {
    // The day is clamped to the target month's length; for example, Jan 31 plus one month gives
    // Feb 28, or Feb 29 in a leap year.
    auto shifted = date::year_month(date.year(), date.month()) + date::months(months);
    date::day last = date::year_month_day_last(shifted.year(), date::month_day_last(shifted.month())).day();
    return {shifted.year(), shifted.month(), date.day() > last ? last : date.day()};
}

LocalTime at_date(date::year_month_day date, std::chrono::nanoseconds time_of_day) {
    return LocalTime(date::local_days(date).time_since_epoch() + time_of_day);
}

// The calendar difference from `start` to `end` (start <= end): months counted in the calendar,
// the rest exact.
std::array<Unit, 7> difference(LocalTime start, LocalTime end) {
    auto start_day = date::floor<date::days>(start);
    auto end_day = date::floor<date::days>(end);
    date::year_month_day from(start_day);
    date::year_month_day to(end_day);
    // The start's time of day is kept, so each month step lands at the same clock time.
    std::chrono::nanoseconds time_of_day = start - start_day;

    // Counting calendar fields can overshoot by one month when the end's day or time is earlier
    // than the start's. For example, Jan 31 10:00 to Mar 1 09:00 counts 2 months; Mar 31 is past
    // the end, so the loop drops to 1, leaving 23 hours after Feb 28 10:00 in a non-leap year.
    std::int64_t months = (int(to.year()) - int(from.year())) * 12LL +
                          (static_cast<int>(unsigned(to.month())) - static_cast<int>(unsigned(from.month())));
    while (months > 0 && at_date(add_months(from, months), time_of_day) > end) --months;
    std::chrono::nanoseconds rest = end - at_date(add_months(from, months), time_of_day);

    auto days = date::floor<date::days>(rest);
    rest -= days;
    auto hours = date::floor<std::chrono::hours>(rest);
    rest -= hours;
    auto minutes = date::floor<std::chrono::minutes>(rest);
    rest -= minutes;
    auto seconds = date::floor<std::chrono::seconds>(rest);
    // Days hold the total day count, not days modulo 7, which is correct because a caller only
    // reaches days once weeks are zero, that is, under 7 days.
    return {{
        {months / 12, "year", "y"},
        {months % 12, "month", "mo"},
        {days.count() / 7, "week", "w"},
        {days.count(), "day", "d"},
        {hours.count(), "hour", "h"},
        {minutes.count(), "minute", "m"},
        {seconds.count(), "second", "s"},
    }};
}

}  // namespace

std::string diff_for_humans(const ZonedTime& a, const ZonedTime& b, bool compact) {
    // Times in different zones give an empty string.
    if (a.get_time_zone() != b.get_time_zone()) return {};
    // "past" means `a` is not after `b`; for example, `a` at 10:00 and `b` at 11:30 give "1 hour
    // ago", or "1h ago" when compact.
    bool past = a.get_sys_time() <= b.get_sys_time();
    const ZonedTime& start = past ? a : b;
    const ZonedTime& end = past ? b : a;
    for (const Unit& unit : difference(start.get_local_time(), end.get_local_time())) {
        if (unit.value == 0) continue;
        std::string worded = compact ? fmt::format("{}{}", unit.value, unit.short_name)
                                     : fmt::format("{} {}{}", unit.value, unit.long_name, unit.value == 1 ? "" : "s");
        return past ? worded + " ago" : "in " + worded;
    }
    // Every unit is zero, meaning less than one second apart.
    return "just now";
}

std::string date_for_humans(date::year_month_day a, date::year_month_day b, bool compact) {
    // Equal dates short-circuit before the validity check.
    if (a == b) return "today";
    if (!a.ok() || !b.ok()) {
        halvern::panic(fmt::format("a date has a midnight in UTC: {} or {} is not a valid date",
                                   date::format("%F", a), date::format("%F", b)));
    }
    // UTC has no daylight shifts, so whole-day gaps stay exact.
    const date::time_zone* utc = date::locate_zone("UTC");
    ZonedTime at_a(utc, date::sys_days(a));
    ZonedTime at_b(utc, date::sys_days(b));
    return diff_for_humans(at_a, at_b, compact);
}

}  // namespace halvern::time::dates
