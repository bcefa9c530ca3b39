#pragma once

#include <halvern/clock/clock.hpp>

#include <array>
#include <bitset>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace date {
class time_zone;
}

// Five-field cron expressions. A field is `*`, a number, a range `a-b`, a step `*/s`, `a-b/s` or
// `a/s` (from `a` to the field's end), or a comma list of those; months also take JAN-DEC and
// weekdays SUN-SAT, in any case; weekday 7 is Sunday, as 0 is. Nothing else is accepted.
namespace halvern::schedule::expression {

/// Why a field doesn't parse: "the {field} field `{text}` {reason}".
struct CronError {
    std::string message;
    bool operator==(const CronError&) const = default;
};

/// The fields' names, in order: "minute", "hour", "day-of-month", "month", "day-of-week".
inline constexpr std::array<std::string_view, 5> kFieldNames{"minute", "hour", "day-of-month", "month", "day-of-week"};

/// One parsed cron: the set of values each field allows.
struct Cron {
    std::bitset<60> minutes;
    std::bitset<24> hours;
    std::bitset<32> days;     // 1-31
    std::bitset<13> months;   // 1-12
    std::bitset<7> weekdays;  // 0-6, Sunday first

    /// Whether the wall-clock minute matches (month 1-12, day 1-31, weekday 0-6).
    [[nodiscard]] bool matches_fields(int month, int day, int weekday, int hour, int minute) const noexcept;
};

/// A parsed expression: one cron, or two when both day fields are restricted (a minute is due
/// when either matches, so the listed days of the month and the listed weekdays are both due).
class CronSchedule {
public:
    explicit CronSchedule(std::vector<Cron> crons) : crons_(std::move(crons)) {}

    [[nodiscard]] const std::vector<Cron>& crons() const noexcept { return crons_; }

    /// Whether `at` lies in a matching minute: in UTC, or by its wall clock in `zone` (a skipped
    /// local time never matches, a repeated one matches in both passes).
    [[nodiscard]] bool matches(clock::Instant at, const date::time_zone* zone = nullptr) const;
    /// The first matching minute after `at` (a whole minute, later than `at`), or none within
    /// four years. In `zone`, the earliest instant whose wall clock matches.
    [[nodiscard]] std::optional<clock::Instant> next_after(clock::Instant at, const date::time_zone* zone = nullptr) const;

private:
    std::vector<Cron> crons_;
};

/// Parses the five fields; every cron is evaluated in UTC unless a zone is passed to the queries.
/// Takes outside text: linear in its length, never throws.
[[nodiscard]] std::expected<CronSchedule, CronError> parse(const std::array<std::string, 5>& fields);
/// As `parse`, for a text of five fields separated by blanks; other counts fail with "the
/// expression `{}` needs five fields".
[[nodiscard]] std::expected<CronSchedule, CronError> parse_text(std::string_view text);

}  // namespace halvern::schedule::expression
