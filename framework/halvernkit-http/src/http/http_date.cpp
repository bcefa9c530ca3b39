/*
 * Formats a time as an IMF-fixdate and reads one back. The reader checks the fixed 29-byte layout
 * position by position, reads each number field with date_digits, and leaves impossible calendar
 * days to date::year_month_day to reject.
 */
#include "http/http_date.hpp"

#include <date/date.h>

#include <charconv>

namespace halvern::http::detail {

namespace {

std::optional<unsigned> date_digits(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only plain digits that fill the whole field count: a space, a sign or a trailing byte leaves
    // a partial parse and gives none.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string format_http_date(std::chrono::sys_seconds at) { return date::format("%a, %d %b %Y %H:%M:%S GMT", at); }

std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
    constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // The weekday name in the first three bytes is never read, so any three bytes there pass.
    if (text.size() != 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
        return std::nullopt;
    }
    // The name must sit at a multiple of three, so "Nov" found at 30 gives month 30 / 3 + 1 = 11,
    // while a match straddling two names, such as "anF", is refused.
    auto month = kMonths.find(text.substr(8, 3));
    auto day = date_digits(text.substr(5, 2));
    auto year = date_digits(text.substr(12, 4));
    auto hour = date_digits(text.substr(17, 2));
    auto minute = date_digits(text.substr(20, 2));
    auto second = date_digits(text.substr(23, 2));
    if (month == std::string_view::npos || month % 3 != 0 || !day || !year || !hour || !minute || !second) {
        return std::nullopt;
    }
    date::year_month_day ymd{date::year(static_cast<int>(*year)), date::month(static_cast<unsigned>(month / 3 + 1)),
                             date::day(*day)};
    // A second of 60 is accepted and adds a whole minute to the result.
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    return std::chrono::sys_seconds(date::sys_days(ymd).time_since_epoch()) + std::chrono::hours(*hour) +
           std::chrono::minutes(*minute) + std::chrono::seconds(*second);
}

}  // namespace halvern::http::detail
