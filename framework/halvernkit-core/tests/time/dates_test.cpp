/*
 * Tests `diff_for_humans`, which words the gap between two zoned times by its largest whole unit,
 * with "ago" for the past and "in" for the future, in a worded or a compact form. It also tests
 * that times in different zones give empty text, and that `date_for_humans` words calendar dates
 * relative to a given today.
 */
#include <halvern/time/dates.hpp>

#include <gtest/gtest.h>

namespace halvern::time::dates {
namespace {

using namespace std::chrono_literals;
using date::sys_days;

// Wraps a system time in the UTC zone, so both sides of a diff share a zone.
ZonedTime utc(date::sys_time<std::chrono::nanoseconds> at) { return ZonedTime(date::locate_zone("UTC"), at); }

struct DiffCase {
    const char* name;
    date::sys_time<std::chrono::nanoseconds> a;
    date::sys_time<std::chrono::nanoseconds> b;
    const char* worded;
    const char* compact;
};

// A fixed noon instant that most cases measure from.
constexpr auto kBase = sys_days{date::year{2024} / 3 / 15} + 12h;

class DiffForHumans : public ::testing::TestWithParam<DiffCase> {};

TEST_P(DiffForHumans, WordsTheLargestUnit) {
    const DiffCase& c = GetParam();
    // The third argument picks the form: false gives words, true gives the compact unit letters.
    EXPECT_EQ(diff_for_humans(utc(c.a), utc(c.b), false), c.worded);
    EXPECT_EQ(diff_for_humans(utc(c.a), utc(c.b), true), c.compact);
}

// Units round down: 13 days gives 1 week, 17 days gives 2 weeks, and a gap of one year and eleven
// months gives 1 year. Months clamp to the month's end, so the 31st to the last day of a shorter
// month counts as one month. In "almost_a_month", the span from the 31st to the first of the month
// after next still counts as one month.
INSTANTIATE_TEST_SUITE_P(
    Differences, DiffForHumans,
    ::testing::Values(
        DiffCase{"zero", kBase, kBase, "just now", "just now"},
        DiffCase{"one_second", kBase - 1s, kBase, "1 second ago", "1s ago"},
        DiffCase{"fifty_nine_seconds", kBase - 59s, kBase, "59 seconds ago", "59s ago"},
        DiffCase{"one_hour", kBase - 1h, kBase, "1 hour ago", "1h ago"},
        DiffCase{"three_days", kBase - date::days{3}, kBase, "3 days ago", "3d ago"},
        DiffCase{"six_days", kBase - date::days{6}, kBase, "6 days ago", "6d ago"},
        DiffCase{"seven_days", kBase - date::days{7}, kBase, "1 week ago", "1w ago"},
        DiffCase{"thirteen_days", kBase - date::days{13}, kBase, "1 week ago", "1w ago"},
        DiffCase{"future_weeks", kBase + date::days{17}, kBase, "in 2 weeks", "in 2w"},
        DiffCase{"future_minutes", kBase + 5min, kBase, "in 5 minutes", "in 5m"},
        DiffCase{"future_hour", kBase + 1h, kBase, "in 1 hour", "in 1h"},
        DiffCase{"year_eleven_months", sys_days{date::year{2022} / 4 / 1} + 12h, kBase, "1 year ago", "1y ago"},
        DiffCase{"future_month", sys_days{date::year{2024} / 4 / 15} + 12h, kBase, "in 1 month", "in 1mo"},
        DiffCase{"month_end_clamped", sys_days{date::year{2024} / 1 / 31}, sys_days{date::year{2024} / 2 / 29},
                 "1 month ago", "1mo ago"},
        DiffCase{"almost_a_month", sys_days{date::year{2024} / 1 / 31} + 10h, sys_days{date::year{2024} / 3 / 1} + 9h,
                 "1 month ago", "1mo ago"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiffForHumansZones, DifferentZonesGiveTheEmptyText) {
    ZonedTime paris(date::locate_zone("Europe/Paris"), kBase);
    // The zones differ, so the text is empty even though the times are only an hour apart.
    EXPECT_EQ(diff_for_humans(paris, utc(kBase + 1h), false), "");
    EXPECT_EQ(diff_for_humans(paris, utc(kBase + 1h), true), "");
}

TEST(DateForHumans, TodayAndYesterday) {
    date::year_month_day today = date::year{2024} / 3 / 15;
    EXPECT_EQ(date_for_humans(today, today, false), "today");
    EXPECT_EQ(date_for_humans(today, today, true), "today");
    date::year_month_day yesterday = date::year{2024} / 3 / 14;
    EXPECT_EQ(date_for_humans(yesterday, today, false), "1 day ago");
    EXPECT_EQ(date_for_humans(yesterday, today, true), "1d ago");
    // A date two months ahead words as the future.
    EXPECT_EQ(date_for_humans(date::year{2024} / 5 / 15, today, false), "in 2 months");
}

}  // namespace
}  // namespace halvern::time::dates
