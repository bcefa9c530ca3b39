/*
 * Formats and parses the fixed-width HTTP date used by cookie Expires, through the date library's
 * civil-calendar types. Formatting drops sub-second parts. Parsing checks every separator position
 * first, then the month name and numbers, then the calendar date.
 */
#include "cookie/http_date.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace halvern::cookie::detail {
namespace {

// Indexed by weekday::c_encoding, which counts Sunday as 0.
constexpr std::array<std::string_view, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The whole text must be the number, so "7 " or an empty text gives none.
std::optional<int> number(std::string_view text) {
    int value = 0;
    auto [at, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failed != std::errc() || at != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string format_http_date(std::chrono::system_clock::time_point time) {
    // The time is floored, so 12:00:00.9 is written as 12:00:00.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto day = std::chrono::floor<date::days>(seconds);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<std::chrono::seconds> clock{seconds - day};
    const date::weekday weekday{day};
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kWeekdays[weekday.c_encoding()],
                       static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                       static_cast<int>(ymd.year()), clock.hours().count(), clock.minutes().count(),
                       clock.seconds().count());
}

std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text) {
    // "Wdy, DD Mon YYYY HH:MM:SS GMT": 29 characters at fixed places.
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
        text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
        return std::nullopt;
    }
    // The month must match exactly, with case; an unknown name leaves month at 12, which is caught
    // below.
    std::size_t month = 0;
    while (month < kMonths.size() && kMonths[month] != text.substr(8, 3)) ++month;
    const auto day = number(text.substr(5, 2));
    const auto year = number(text.substr(12, 4));
    const auto hours = number(text.substr(17, 2));
    const auto minutes = number(text.substr(20, 2));
    const auto seconds = number(text.substr(23, 2));
    // A seconds value of 60 is let through for a leap second, and the sum below carries it over,
    // so "23:59:60" becomes 00:00:00 of the next day.
    if (month == kMonths.size() || !day || !year || !hours || !minutes || !seconds || *hours > 23 || *minutes > 59 ||
        *seconds > 60) {
        return std::nullopt;
    }
    const date::year_month_day ymd{date::year(*year), date::month(static_cast<unsigned>(month + 1)),
                                   date::day(static_cast<unsigned>(*day))};
    // Rejects dates the calendar lacks, such as 31 Feb or 29 Feb of a non-leap year.
    if (!ymd.ok()) return std::nullopt;
    // Counted in seconds, which hold every four-digit year; the time point's nanoseconds hold
    // only 1678 to 2262, so a date beyond them ("31 Dec 9999" for a cookie that never expires)
    // stands for the nearest time it can hold.
    using std::chrono::system_clock;
    const std::chrono::sys_seconds at = date::sys_days(ymd) + std::chrono::hours(*hours) +
                                        std::chrono::minutes(*minutes) + std::chrono::seconds(*seconds);
    // Both bounds are rounded inward, so the clamped seconds convert to the time point without
    // overflow.
    constexpr auto kEarliest = std::chrono::ceil<std::chrono::seconds>(system_clock::time_point::min());
    constexpr auto kLatest = std::chrono::floor<std::chrono::seconds>(system_clock::time_point::max());
    return system_clock::time_point(std::clamp(at, kEarliest, kLatest));
}

}  // namespace halvern::cookie::detail
