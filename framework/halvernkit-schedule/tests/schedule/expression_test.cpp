/*
 * Tests cron expression parsing and matching. `cron` parses an expression and reports any error
 * with its text. `search` is a brute-force reference that steps minute by minute through
 * `matches`. The tests check the error message for each bad field, the weekday and day-field
 * rules, the horizon for rare dates, whole-minute `next_after` results, agreement with the search
 * on random expressions, and local wall-clock times across daylight-saving changes.
 */
#include <halvern/schedule/expression.hpp>

#include "support/instants.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

#include <random>

namespace {

using halvern::clock::Instant;
using halvern::schedule::expression::CronSchedule;
using halvern::schedule::expression::parse;
using halvern::schedule::expression::parse_text;

using halvern::schedule::fakes::utc;
using halvern::schedule::fakes::utc_text;

CronSchedule cron(const char* expression) {
    auto parsed = parse_text(expression);
    EXPECT_TRUE(parsed) << expression << ": " << (parsed ? "" : parsed.error().message);
    return *parsed;
}

// The first matching minute after `from` found minute by minute, within `limit`.
std::optional<Instant> search(const CronSchedule& schedule, Instant from, std::chrono::minutes limit,
                              const date::time_zone* zone = nullptr) {
    // The search starts at the first whole minute strictly after `from`: 10:00:30 and 10:00:00
    // both start at 10:01:00, matching `next_after`, which never returns `from` itself.
    Instant minute = std::chrono::floor<std::chrono::minutes>(from) + std::chrono::minutes(1);
    // `from + limit` is included, so a limit of 48 hours also checks the minute exactly 48 hours
    // on.
    for (auto end = from + limit; minute <= end; minute += std::chrono::minutes(1)) {
        if (schedule.matches(minute, zone)) return minute;
    }
    return std::nullopt;
}

struct SyntaxCase {
    const char* expression;
    const char* error;  // empty when it parses
};

TEST(CronExpression, AcceptsTheFieldSyntaxAndNamesEachRefusal) {
    // Names of months and days are matched regardless of case. Full names such as `JANUARY`, and
    // `L`, are refused as bad syntax. A number too large for any integer is still reported as out
    // of range. A double space before a sixth field counts as six fields.
    const SyntaxCase cases[] = {
        {"* * * * *", ""},
        {"0,15,30-45/5 */2 1-31/10 JAN-mar,Dec sun-SAT", ""},
        {"5/20 0 L * *", "the day-of-month field `L` isn't `*`, a number, a range, a step or a list of them"},
        {"75 * * * *", "the minute field `75` is out of range 0-59"},
        {"* 24 * * *", "the hour field `24` is out of range 0-23"},
        {"* * 0 * *", "the day-of-month field `0` is out of range 1-31"},
        {"* * * 13 *", "the month field `13` is out of range 1-12"},
        {"* * * * 8", "the day-of-week field `8` is out of range 0-7"},
        {"*/0 * * * *", "the minute field `*/0` has a step of zero"},
        {"5-1 * * * *", "the minute field `5-1` has a range whose start is after its end"},
        {"1,,2 * * * *", "the minute field `1,,2` has an empty list item"},
        {"* * * FEB-JANUARY *", "the month field `FEB-JANUARY` isn't `*`, a number, a range, a step or a list of them"},
        {"* * * * MON-FRI/x", "the day-of-week field `MON-FRI/x` isn't `*`, a number, a range, a step or a list of them"},
        {"999999999999999999999999 * * * *", "the minute field `999999999999999999999999` is out of range 0-59"},
        {"* * * JAN *", ""},
        {"* * * * *  *", "the expression `* * * * *  *` needs five fields"},
        {"?", "the expression `?` needs five fields"},
    };
    for (const SyntaxCase& c : cases) {
        SCOPED_TRACE(c.expression);
        auto parsed = parse_text(c.expression);
        if (*c.error == '\0') {
            EXPECT_TRUE(parsed) << parsed.error().message;
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().message, c.error);
        }
    }
}

TEST(CronExpression, WeekdaySevenIsSundayAndBothDayFieldsMatchEither) {
    // In 2026, 10 March is a Tuesday and 15 March a Sunday, so weekday 7 matches Sunday like 0.
    EXPECT_EQ(utc_text(cron("0 0 * * 7").next_after(utc("2026-03-10T00:00:00"))), "2026-03-15T00:00:00");
    // The 1st of the month or a Monday.
    CronSchedule either = cron("0 0 1 * MON");
    // When both day fields are restricted, the expression is kept as two crons, and a day matching
    // either field is accepted.
    EXPECT_EQ(either.crons().size(), 2u);
    // 1 March 2026 is a Sunday. Since the result must be later than `from`, the 1st at midnight is
    // excluded, and Monday the 2nd is next.
    EXPECT_EQ(utc_text(either.next_after(utc("2026-03-01T00:00:00"))), "2026-03-02T00:00:00");
    // 30 March is a Monday. After it, the 1st of April comes before Monday 6 April.
    EXPECT_EQ(utc_text(either.next_after(utc("2026-03-30T00:00:00"))), "2026-04-01T00:00:00");
    EXPECT_EQ(cron("0 0 * * MON").crons().size(), 1u);
}

TEST(CronExpression, AnswersNoneForDaysThatDontComeWithinFourYears) {
    // 2100 isn't a leap year, so the next 29 February after 2097 is in 2104.
    EXPECT_EQ(utc_text(cron("0 0 29 2 *").next_after(utc("2097-03-01T00:00:00"))), "none");
    EXPECT_EQ(utc_text(cron("0 0 29 2 *").next_after(utc("2026-03-01T00:00:00"))), "2028-02-29T00:00:00");
    EXPECT_EQ(utc_text(cron("0 0 31 2 *").next_after(utc("2026-01-01T00:00:00"))), "none");
    EXPECT_FALSE(cron("0 0 31 2 *").matches(utc("2026-03-03T00:00:00")));
}

TEST(CronExpression, NextAfterIsLaterAndAtAWholeMinute) {
    CronSchedule every = cron("* * * * *");
    EXPECT_EQ(utc_text(every.next_after(utc("2026-03-14T10:00:00"))), "2026-03-14T10:01:00");
    EXPECT_EQ(utc_text(every.next_after(utc("2026-12-31T23:59:59"))), "2027-01-01T00:00:00");
    // Matching ignores seconds, so any instant within 10:00 matches `* * * * *`.
    EXPECT_TRUE(every.matches(utc("2026-03-14T10:00:59")));
}

TEST(CronExpression, SeededExpressionsEqualAMinuteByMinuteSearch) {
    // A fixed seed makes the 300 random expressions the same on every run.
    std::mt19937 random(20260314);
    auto field = [&](int low, int high) -> std::string {
        switch (random() % 5) {
        case 0: return "*";
        case 1: return std::to_string(low + static_cast<int>(random() % (high - low + 1)));
        case 2: return fmt::format("*/{}", 1 + random() % 7);
        case 3: {
            int a = low + static_cast<int>(random() % (high - low + 1));
            // `b` is drawn from `a` up to `high`, so the generated range never starts after its
            // end.
            int b = a + static_cast<int>(random() % (high - a + 1));
            return fmt::format("{}-{}", a, b);
        }
        default:
            // The two list items may repeat or come in descending order.
            return fmt::format("{},{}", low + random() % (high - low + 1), low + random() % (high - low + 1));
        }
    };
    for (int round = 0; round < 300; ++round) {
        // Day of month stays within 1-28 so it exists in every month, and the month field is
        // always `*`.
        std::string expression = fmt::format("{} {} {} {} {}", field(0, 59), field(0, 23), field(1, 28), "*", field(0, 6));
        SCOPED_TRACE(expression);
        CronSchedule schedule = cron(expression.c_str());
        Instant from = utc("2026-01-01T00:00:00") + std::chrono::seconds(random() % (86400 * 365));
        // Results are compared only when the search finds a match within 16 days. Any result
        // `next_after` gives must still match the expression.
        auto expected = search(schedule, from, std::chrono::hours(24 * 16));
        auto found = schedule.next_after(from);
        if (expected) EXPECT_EQ(utc_text(found), utc_text(expected));
        if (found) EXPECT_TRUE(schedule.matches(*found));
    }
}

struct ZoneCase {
    const char* expression;
    const char* after;
    const char* next;
};

TEST(CronExpression, FollowsTheWallClockOfAZoneAcrossItsChanges) {
    const date::time_zone* new_york = date::locate_zone("America/New_York");
    // In New York, clocks go from 02:00 to 03:00 on 8 March 2026 and from 02:00 back to 01:00 on 1
    // November. For example, 06:00 UTC on 8 March is 01:00 EST, so the next 02:30 is 02:30 EDT on
    // the 9th, which is 06:30 UTC. On 1 November, 01:30 occurs first as EDT (05:30 UTC) and then
    // as EST (06:30 UTC).
    const ZoneCase cases[] = {
        {"30 2 * * *", "2026-03-08T06:00:00", "2026-03-09T06:30:00"},  // 02:30 is skipped on the 8th
        {"0 3 * * *", "2026-03-08T05:00:00", "2026-03-08T07:00:00"},
        {"0 2 * * *", "2026-11-01T06:00:00", "2026-11-01T07:00:00"},
        {"30 1 * * *", "2026-11-01T05:00:00", "2026-11-01T05:30:00"},
        {"30 1 * * *", "2026-11-01T05:30:00", "2026-11-01T06:30:00"},  // 01:30 comes twice
    };
    for (const ZoneCase& c : cases) {
        SCOPED_TRACE(std::string(c.expression) + " after " + c.after);
        CronSchedule schedule = cron(c.expression);
        EXPECT_EQ(utc_text(schedule.next_after(utc(c.after), new_york)), c.next);
        EXPECT_EQ(utc_text(search(schedule, utc(c.after), std::chrono::hours(48), new_york)), c.next);
    }
    CronSchedule repeated = cron("30 1 * * *");
    EXPECT_TRUE(repeated.matches(utc("2026-11-01T05:30:00"), new_york));
    EXPECT_TRUE(repeated.matches(utc("2026-11-01T06:30:00"), new_york));
    // 07:30 UTC on 8 March is 03:30 EDT, so the skipped 02:30 never matches that day.
    EXPECT_FALSE(cron("30 2 * * *").matches(utc("2026-03-08T07:30:00"), new_york));
}

}  // namespace
