/*
 * Parses five-field cron expressions into per-field bitsets and finds the minutes they match.
 * `parse_text` splits the text on spaces and tabs. `parse` builds one `Cron`, or two when both the
 * day-of-month and weekday fields are restricted, so that either one matching is enough. Each
 * field item is a value, a name, a range, a step or `*`, and parsing sets the bits it covers.
 * Matching and `next_after` work in minutes since the epoch, using civil-date arithmetic. In a
 * time zone, local minutes are mapped back to instants through the zone's offsets, which covers
 * skipped and repeated hours.
 */
#include <halvern/schedule/expression.hpp>

#include <halvern/str/ascii.hpp>

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace halvern::schedule::expression {
namespace {

// Inclusive lowest and highest value a field accepts.
struct Bounds {
    int low;
    int high;
};
// Day of week takes 0-7 (7 is Sunday) and folds 7 onto 0 after parsing.
constexpr std::array<Bounds, 5> kBounds{{{0, 59}, {0, 23}, {1, 31}, {1, 12}, {0, 7}}};
// A month name maps to its index plus one, so "jan" is 1.
constexpr std::array<std::string_view, 12> kMonthNames{"jan", "feb", "mar", "apr", "may", "jun",
                                                       "jul", "aug", "sep", "oct", "nov", "dec"};
// A day name maps to its index, so "sun" is 0 and "sat" is 6.
constexpr std::array<std::string_view, 7> kDayNames{"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
// Numbers saturate here, well past every field's range, so long digit runs can't overflow.
constexpr int kSaturated = 1'000'000;
constexpr std::int64_t kMinutesPerDay = 1440;
// The search looks this far ahead: four years and a leap day.
constexpr std::int64_t kSearchMinutes = (4 * 365 + 1) * kMinutesPerDay;
// Local search starts this far before the instant, so a repeated hour is seen in both passes.
constexpr std::int64_t kZoneSlackMinutes = 180;

// Appended after "the <field> field `<text>`" to form the parse error.
constexpr std::string_view kSyntax = "isn't `*`, a number, a range, a step or a list of them";

// A value of the field: digits, or a name where the field takes names; none when it is neither.
std::optional<int> field_value(std::string_view text, std::size_t field) {
    if (text.empty()) return std::nullopt;
    if (str::ascii::is_digit(text.front())) {
        int value = 0;
        for (char c : text) {
            if (!str::ascii::is_digit(c)) return std::nullopt;
            // A run such as "99999999" stops at `kSaturated`, which the range check then rejects.
            value = std::min(kSaturated, value * 10 + (c - '0'));
        }
        return value;
    }
    // Names are exactly three letters and are matched without regard to case; fields other than
    // month and weekday accept none.
    if (text.size() != 3) return std::nullopt;
    std::string lower = str::ascii::lower(text);
    if (field == 3) {
        for (std::size_t index = 0; index < kMonthNames.size(); ++index) {
            if (lower == kMonthNames[index]) return static_cast<int>(index) + 1;
        }
    } else if (field == 4) {
        for (std::size_t index = 0; index < kDayNames.size(); ++index) {
            if (lower == kDayNames[index]) return static_cast<int>(index);
        }
    }
    return std::nullopt;
}

// One comma-separated item into `bits`; the reason when it doesn't parse.
std::optional<std::string> parse_item(std::string_view item, std::size_t field, std::bitset<64>& bits) {
    if (item.empty()) return std::string("has an empty list item");
    const Bounds bounds = kBounds[field];
    std::string_view base = item;
    int step = 1;
    bool stepped = false;
    if (auto slash = item.find('/'); slash != std::string_view::npos) {
        base = item.substr(0, slash);
        std::string_view step_text = item.substr(slash + 1);
        // A step must be plain digits; field 0 is passed so that names are rejected there.
        if (step_text.empty() || !str::ascii::is_digit(step_text.front())) return std::string(kSyntax);
        auto value = field_value(step_text, 0);
        if (!value) return std::string(kSyntax);
        if (*value == 0) return std::string("has a step of zero");
        step = *value;
        stepped = true;
    }
    int low = bounds.low;
    int high = bounds.high;
    if (base != "*") {
        auto dash = base.find('-');
        auto first = field_value(base.substr(0, dash), field);
        if (!first) return std::string(kSyntax);
        low = *first;
        // With a step, a single start runs to the field's top: "5/15" in minutes sets 5, 20, 35
        // and 50. Without a step, a single value sets only itself.
        high = stepped ? bounds.high : low;
        if (dash != std::string_view::npos) {
            auto last = field_value(base.substr(dash + 1), field);
            if (!last) return std::string(kSyntax);
            high = *last;
        }
        // Both ends are checked against the field's bounds before any bit is set, so every set
        // index stays below 64.
        if (low < bounds.low || low > bounds.high || high < bounds.low || high > bounds.high) {
            return fmt::format("is out of range {}-{}", bounds.low, bounds.high);
        }
        if (low > high) return std::string("has a range whose start is after its end");
    }
    // "10-20/5" sets 10, 15 and 20; "*" covers the field's whole range.
    for (int value = low; value <= high; value += step) bits.set(static_cast<std::size_t>(value));
    return std::nullopt;
}

// Items are separated by commas and added into one bitset; an empty item, as in "1,,2" or a
// trailing comma, fails the whole field.
std::expected<std::bitset<64>, CronError> parse_field(std::string_view text, std::size_t field) {
    std::bitset<64> bits;
    auto fail = [&](std::string reason) {
        return std::unexpected(CronError{fmt::format("the {} field `{}` {}", kFieldNames[field], text, reason)});
    };
    if (text.empty()) return fail("is empty");
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (auto reason = parse_item(item, field, bits)) return fail(std::move(*reason));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // Weekday 7 becomes 0, so "7" and "0" both mean Sunday.
    if (field == 4 && bits.test(7)) {
        bits.reset(7);
        bits.set(0);
    }
    return bits;
}

// Keeps the low N bits. Months use indices 1 to 12 of 13 bits, and days use indices 1 to 31 of 32.
template <std::size_t N>
std::bitset<N> narrow(const std::bitset<64>& bits) {
    std::bitset<N> out;
    for (std::size_t index = 0; index < N; ++index) out[index] = bits[index];
    return out;
}

std::expected<Cron, CronError> parse_cron(const std::array<std::string_view, 5>& fields) {
    std::array<std::bitset<64>, 5> parsed;
    for (std::size_t field = 0; field < 5; ++field) {
        auto bits = parse_field(fields[field], field);
        if (!bits) return std::unexpected(std::move(bits).error());
        parsed[field] = *bits;
    }
    return Cron{narrow<60>(parsed[0]), narrow<24>(parsed[1]), narrow<32>(parsed[2]), narrow<13>(parsed[3]),
                narrow<7>(parsed[4])};
}

// Civil dates of a day count since 1970-01-01 (Howard Hinnant's algorithms, kept inline so the
// search steps without building calendar objects).
struct Civil {
    int year;
    int month;
    int day;
};

// Day 0 gives 1970-01-01; the inverse of `days_from_civil`.
Civil civil_from_days(std::int64_t z) noexcept {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return Civil{static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2)), static_cast<int>(m),
                 static_cast<int>(d)};
}

std::int64_t days_from_civil(int year, int month, int day) noexcept {
    const std::int64_t y = year - (month <= 2);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * static_cast<unsigned>(month > 2 ? month - 3 : month + 9) + 2) / 5 +
                         static_cast<unsigned>(day) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Gregorian leap rule: February has 29 days in 2000 and 2024 but 28 in 1900.
int days_in_month(int year, int month) noexcept {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return 29;
    return kDays[month - 1];
}

// Returns 0 for Sunday to 6 for Saturday. Day 0 gives 4, a Thursday; day -1 gives (-1 + 11) % 7 =
// 3, a Wednesday.
int weekday_of(std::int64_t days) noexcept {
    // 1970-01-01 was a Thursday.
    return static_cast<int>(((days % 7) + 11) % 7);
}

// Rounds toward negative infinity: -1 / 1440 gives -1, not 0.
std::int64_t floor_div(std::int64_t value, std::int64_t by) noexcept {
    std::int64_t quotient = value / by;
    return (value % by != 0 && (value < 0) != (by < 0)) ? quotient - 1 : quotient;
}

// Index of the first set bit at or after `from`, or -1 when none is left.
template <std::size_t N>
int next_set(const std::bitset<N>& bits, int from) noexcept {
    for (int index = from; index < static_cast<int>(N); ++index) {
        if (bits[static_cast<std::size_t>(index)]) return index;
    }
    return -1;
}

// The first minute at or after `from` (minutes since the epoch of a civil clock) that `cron`
// matches, before `limit`; field by field, so a day that can't match costs one step.
std::optional<std::int64_t> next_civil(const Cron& cron, std::int64_t from, std::int64_t limit) noexcept {
    std::int64_t days = floor_div(from, kMinutesPerDay);
    Civil date = civil_from_days(days);
    int year = date.year;
    int month = date.month;
    int day = date.day;
    // Hour and minute within the day, from the floored day start, so they are never negative.
    int hour = static_cast<int>((from - days * kMinutesPerDay) / 60);
    int minute = static_cast<int>((from - days * kMinutesPerDay) % 60);
    auto next_day = [&] {
        ++day;
        hour = 0;
        minute = 0;
    };
    while (true) {
        // An unmatched month, or a day that has run past the month's end, moves the search to the
        // 1st of the next month.
        if (!cron.months[static_cast<std::size_t>(month)] || day > days_in_month(year, month)) {
            if (++month > 12) {
                month = 1;
                ++year;
            }
            day = 1;
            hour = 0;
            minute = 0;
            if (days_from_civil(year, month, 1) * kMinutesPerDay >= limit) return std::nullopt;
            continue;
        }
        std::int64_t day_number = days_from_civil(year, month, day);
        if (day_number * kMinutesPerDay >= limit) return std::nullopt;
        // Within one `Cron` both day and weekday must match; the either-or rule comes from `parse`
        // building two crons.
        if (!cron.days[static_cast<std::size_t>(day)] || !cron.weekdays[static_cast<std::size_t>(weekday_of(day_number))]) {
            next_day();
            continue;
        }
        int found_hour = next_set(cron.hours, hour);
        if (found_hour < 0) {
            next_day();
            continue;
        }
        // Moving to a later hour restarts the minute search at 0.
        if (found_hour != hour) {
            hour = found_hour;
            minute = 0;
        }
        int found_minute = next_set(cron.minutes, minute);
        if (found_minute < 0) {
            minute = 0;
            // With no matching minute left in the hour, the search moves to the next hour; hour 24
            // moves to the next day, whose overflow past the month end is caught at the month
            // check.
            if (++hour == 24) next_day();
            continue;
        }
        std::int64_t candidate = day_number * kMinutesPerDay + hour * 60 + found_minute;
        if (candidate >= limit) return std::nullopt;
        return candidate;
    }
}

bool matches_civil(const Cron& cron, std::int64_t minutes) noexcept {
    std::int64_t days = floor_div(minutes, kMinutesPerDay);
    Civil date = civil_from_days(days);
    auto of_day = minutes - days * kMinutesPerDay;
    return cron.matches_fields(date.month, date.day, weekday_of(days), static_cast<int>(of_day / 60),
                               static_cast<int>(of_day % 60));
}

// Floored, so an instant 30 s before the epoch is in minute -1.
std::int64_t minutes_of(clock::Instant at) noexcept {
    return floor_div(at.time_since_epoch().count(), std::int64_t{60'000'000'000});
}

clock::Instant instant_of_minute(std::int64_t minutes) noexcept {
    return clock::Instant(std::chrono::minutes(minutes));
}

// The local minute of `at` in `zone`.
std::int64_t local_minutes(clock::Instant at, const date::time_zone* zone) {
    auto info = zone->get_info(std::chrono::time_point_cast<std::chrono::seconds>(at));
    auto offset_minutes = std::chrono::duration_cast<std::chrono::minutes>(info.offset).count();
    return minutes_of(at) + offset_minutes;
}

// Searches local minutes from `kZoneSlackMinutes` before local now. Each candidate is converted
// through every offset the zone gives that local minute. A repeated minute yields two instants,
// and a skipped minute yields none. The earliest instant after `at` wins. The search stops once
// candidates pass the best one by the slack.
std::optional<clock::Instant> next_zoned(const Cron& cron, clock::Instant at, const date::time_zone* zone) {
    const std::int64_t local_now = local_minutes(at, zone);
    const std::int64_t limit = local_now + kSearchMinutes;
    std::optional<clock::Instant> best;
    std::optional<std::int64_t> best_local;
    for (std::int64_t from = local_now - kZoneSlackMinutes;;) {
        auto local = next_civil(cron, from, limit);
        if (!local) break;
        if (best_local && *local > *best_local + kZoneSlackMinutes) break;
        auto info = zone->get_info(date::local_seconds(std::chrono::minutes(*local)));
        auto consider = [&](const date::sys_info& sys) {
            auto instant = instant_of_minute(*local) - std::chrono::duration_cast<std::chrono::nanoseconds>(sys.offset);
            // Only instants strictly after `at` count, so the slack start never returns a past
            // time.
            if (instant > at && (!best || instant < *best)) {
                best = instant;
                best_local = *local;
            }
        };
        if (info.result == date::local_info::unique) {
            consider(info.first);
        } else if (info.result == date::local_info::ambiguous) {
            consider(info.first);
            consider(info.second);
        }
        from = *local + 1;
    }
    return best;
}

}  // namespace

// Arguments are used as indices into the bitsets, so callers pass in-range values: weekday 0 to 6
// and month 1 to 12.
bool Cron::matches_fields(int month, int day, int weekday, int hour, int minute) const noexcept {
    return months[static_cast<std::size_t>(month)] && days[static_cast<std::size_t>(day)] &&
           weekdays[static_cast<std::size_t>(weekday)] && hours[static_cast<std::size_t>(hour)] &&
           minutes[static_cast<std::size_t>(minute)];
}

bool CronSchedule::matches(clock::Instant at, const date::time_zone* zone) const {
    // Without a zone, minutes are taken on the UTC clock.
    std::int64_t minutes = zone == nullptr ? minutes_of(at) : local_minutes(at, zone);
    if (zone != nullptr) {
        // A local minute the zone skips has no instant, and `at` can't fall in it.
        auto info = zone->get_info(date::local_seconds(std::chrono::minutes(minutes)));
        if (info.result == date::local_info::nonexistent) return false;
    }
    // The instant matches when any of the crons matches.
    return std::any_of(crons_.begin(), crons_.end(), [&](const Cron& cron) { return matches_civil(cron, minutes); });
}

// Returns the earliest next time across the crons. Without a zone, the search starts at the minute
// after `at`'s minute, so a call at 12:00:30 can give 12:01 at the earliest.
std::optional<clock::Instant> CronSchedule::next_after(clock::Instant at, const date::time_zone* zone) const {
    std::optional<clock::Instant> best;
    for (const Cron& cron : crons_) {
        std::optional<clock::Instant> next;
        if (zone == nullptr) {
            std::int64_t from = minutes_of(at) + 1;
            if (auto found = next_civil(cron, from, from + kSearchMinutes)) next = instant_of_minute(*found);
        } else {
            next = next_zoned(cron, at, zone);
        }
        if (next && (!best || *next < *best)) best = next;
    }
    return best;
}

std::expected<CronSchedule, CronError> parse(const std::array<std::string, 5>& fields) {
    std::array<std::string_view, 5> views{fields[0], fields[1], fields[2], fields[3], fields[4]};
    std::vector<Cron> crons;
    if (fields[2] != "*" && fields[4] != "*") {
        auto by_day = views;
        by_day[4] = "*";
        auto first = parse_cron(by_day);
        if (!first) return std::unexpected(std::move(first).error());
        auto by_weekday = views;
        by_weekday[2] = "*";
        auto second = parse_cron(by_weekday);
        if (!second) return std::unexpected(std::move(second).error());
        // The weekday field's own errors are reported with its text, not the replaced one.
        crons.push_back(*first);
        crons.push_back(*second);
    } else {
        auto cron = parse_cron(views);
        if (!cron) return std::unexpected(std::move(cron).error());
        crons.push_back(*cron);
    }
    return CronSchedule(std::move(crons));
}

// Fields are separated by any run of spaces or tabs; leading and trailing blanks are ignored.
std::expected<CronSchedule, CronError> parse_text(std::string_view text) {
    std::array<std::string, 5> fields;
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        if (at == text.size()) break;
        std::size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
        // A sixth field sets the count past five, so too many fields fail the same way as too few.
        if (count == fields.size()) {
            count = fields.size() + 1;
            break;
        }
        fields[count++] = std::string(text.substr(at, end - at));
        at = end;
    }
    if (count != fields.size()) return std::unexpected(CronError{fmt::format("the expression `{}` needs five fields", text)});
    return parse(fields);
}

}  // namespace halvern::schedule::expression
