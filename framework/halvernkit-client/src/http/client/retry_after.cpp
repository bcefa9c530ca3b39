/*
 * Turns a retry-after header into a wait, either a plain count of seconds or an HTTP date measured
 * against the current time. read tries the number first and then read_date. read_date splits the
 * date into words and checks each field before it builds a calendar date in whole seconds. A wait
 * too large for nanoseconds is clamped to the maximum rather than failing.
 */
#include "http/client/retry_after.hpp"

#include <date/date.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace halvern::http::client::retry_after {

namespace {

std::string_view trim_blanks(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::optional<int> date_number(std::string_view text) {
    int value = 0;
    // The whole text must be taken up by the number; a trailing character, as in "1a", gives none.
    auto [at, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failed != std::errc() || at != text.data() + text.size()) return std::nullopt;
    return value;
}

// The date, counted in seconds: a time point's nanoseconds hold only the years 1678 to 2262,
// and a remote server may name any year.
std::optional<std::chrono::sys_seconds> read_date(std::string_view text) {
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A three-letter weekday and ", " are dropped without checking which day they name: "Wed, 21
    // Oct ..." becomes "21 Oct ...".
    if (auto comma = text.find(", "); comma != std::string_view::npos && comma == 3) text.remove_prefix(5);
    // "DD Mon YYYY HH:MM:SS ZONE"
    std::vector<std::string_view> words;
    while (!text.empty()) {
        auto space = text.find(' ');
        // A space at position 0 means a doubled blank and adds no empty word; npos makes the rest
        // the last word.
        if (space != 0) words.push_back(text.substr(0, space));
        if (space == std::string_view::npos) break;
        text.remove_prefix(space + 1);
    }
    // Exactly five words, with HH:MM:SS as the fourth; "21 Oct 2015 07:28:00 GMT" passes.
    if (words.size() != 5 || words[3].size() != 8 || words[3][2] != ':' || words[3][5] != ':') return std::nullopt;
    if (words[4] != "GMT" && words[4] != "UT" && words[4] != "+0000") return std::nullopt;
    auto day = date_number(words[0]);
    auto year = date_number(words[2]);
    auto hours = date_number(words[3].substr(0, 2));
    auto minutes = date_number(words[3].substr(3, 2));
    auto seconds = date_number(words[3].substr(6, 2));
    unsigned month = 0;
    for (unsigned i = 0; i < 12; ++i) {
        if (words[1] == kMonths[i]) month = i + 1;
    }
    // Seconds up to 60 let a leap second through; it is added as 60 seconds and rolls into the
    // next minute.
    if (!day || !year || !hours || !minutes || !seconds || month == 0 || *hours > 23 || *minutes > 59 || *seconds > 60) {
        return std::nullopt;
    }
    // A year of four digits at most, as the form writes it.
    if (*year < 0 || *year > 9999 || *day < 1) return std::nullopt;
    date::year_month_day date{date::year{*year}, date::month{month}, date::day{static_cast<unsigned>(*day)}};
    // ok() rejects days the month lacks, such as 31 Apr, or 29 Feb in 2015.
    if (!date.ok()) return std::nullopt;
    return date::sys_days(date) + std::chrono::hours(*hours) + std::chrono::minutes(*minutes) +
           std::chrono::seconds(*seconds);
}

}  // namespace

std::optional<std::chrono::nanoseconds> read(std::string_view value, std::chrono::system_clock::time_point now) {
    // The most whole seconds nanoseconds can hold, about 9.2e9.
    constexpr std::int64_t kLongest = std::chrono::nanoseconds::max().count() / 1'000'000'000;
    std::string_view text = trim_blanks(value);
    if (text.empty()) return std::nullopt;
    std::uint64_t seconds = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (failure == std::errc() && end == text.data() + text.size()) {
        if (seconds > static_cast<std::uint64_t>(kLongest)) return std::chrono::nanoseconds::max();
        return std::chrono::seconds(seconds);
    }
    // A digit string too long for uint64 is still a count of seconds, so it is clamped rather than
    // read as a date.
    if (failure == std::errc::result_out_of_range) return std::chrono::nanoseconds::max();
    std::optional<std::chrono::sys_seconds> at = read_date(text);
    if (!at) return std::nullopt;
    const auto whole_now = std::chrono::floor<std::chrono::seconds>(now);
    // A date at or before now means retry at once.
    if (*at <= whole_now) return std::chrono::nanoseconds(0);
    const std::int64_t left = (*at - whole_now).count();
    if (left > kLongest) return std::chrono::nanoseconds::max();
    // The date has whole seconds, so now is floored and its fraction taken off: a date 10 s past
    // whole_now, with now 0.3 s past whole_now, waits 9.7 s.
    return std::chrono::seconds(left) - (now - whole_now);
}

}  // namespace halvern::http::client::retry_after
