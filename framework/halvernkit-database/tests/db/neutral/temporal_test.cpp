/*
 * Checks the text forms and parsing of the temporal types. The format functions turn dates, times
 * and instants into text at a given fractional precision. parse_timestamp reads stored texts back
 * into a Timestamp of seconds and nanoseconds, and from_julian_day converts a Julian day number.
 * Tables of cases pair each input with its exact expected output.
 */
#include <halvern/db/neutral/temporal.hpp>

#include <gtest/gtest.h>

namespace halvern::db::neutral::temporal {
namespace {

// Digits are cut, never rounded (999999999 at precision 3 gives .999), and whole trailing groups
// of three zeros drop (.500000 gives .500 while .000123 stays). Precision 0 drops the fraction,
// and a precision past nine is held to nine.
TEST(Temporal, TimeTextFollowsTheValueWithinThePrecision) {
    struct Case {
        Time time;
        std::uint8_t precision;
        std::string text;
    };
    const Case cases[] = {
        {{7, 8, 9, 999'999'999}, 0, "07:08:09"},
        {{7, 8, 9, 999'999'999}, 3, "07:08:09.999"},
        {{7, 8, 9, 999'999'999}, 9, "07:08:09.999999999"},
        {{7, 8, 9, 500'000'000}, 6, "07:08:09.500"},
        {{12, 0, 0, 120'000'000}, 6, "12:00:00.120"},
        {{12, 0, 0, 123'000}, 6, "12:00:00.000123"},
        {{7, 8, 9, 999'999'999}, 12, "07:08:09.999999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_time(c.time, c.precision), c.text);
    }
}

// Years pad to four digits, with a minus sign for years before zero. A datetime with zero
// nanoseconds gets no fraction, even at precision 6.
TEST(Temporal, DatesAndInstants) {
    EXPECT_EQ(format_date({5, 1, 5}), "0005-01-05");
    EXPECT_EQ(format_date({-44, 3, 15}), "-0044-03-15");
    // 1969-12-31T23:59:59.5Z truncates toward the past.
    EXPECT_EQ(format_timestamp({-1, 500'000'000}, 0), "1969-12-31T23:59:59+00:00");
    Timestamp t = from_civil({{2024, 3, 5}, {7, 8, 9, 123'456'789}});
    EXPECT_EQ(format_timestamp(t, 3), "2024-03-05T07:08:09.123+00:00");
    EXPECT_EQ(format_datetime({{2024, 3, 5}, {7, 8, 9, 0}}, 6), "2024-03-05 07:08:09");
}

// Accepted forms include a T or space separator, z or Z, and offsets with or without a colon
// (+01:00 subtracts 3600 s, +0130 subtracts 5400 s). Missing seconds count as zero (07:08 is base
// minus 9 s), single-digit fields are allowed, and fractions past nine digits truncate to
// nanoseconds.
TEST(Temporal, ParsesStoredTexts) {
    const Timestamp base = from_civil({{2024, 3, 5}, {7, 8, 9, 0}});
    struct Case {
        std::string_view text;
        Timestamp instant;
    };
    const Case cases[] = {
        {"2024-03-05T07:08:09Z", base},
        {"2024-03-05 07:08:09", base},
        {"2024-03-05T07:08:09+01:00", {base.seconds - 3600, 0}},
        {"2024-03-05 07:08", {base.seconds - 9, 0}},
        {"2024-3-5T7:08:09.5z", {base.seconds, 500'000'000}},
        {"2024-03-05T07:08:09+0130", {base.seconds - 5400, 0}},
        {"2024-03-05T07:08:09.123456789123+00:00", {base.seconds, 123'456'789}},
        {"2024-03-05T07:08:09.1234567891", {base.seconds, 123'456'789}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_timestamp(c.text);
        ASSERT_TRUE(parsed) << parsed.error().to_string();
        EXPECT_EQ(*parsed, c.instant);
    }
}

// Refused: a lowercase t, a trailing space, a dot with no digits, hour 24, a one-digit offset hour
// and a day past the month's end; each error repeats the whole input.
TEST(Temporal, RefusesMalformedTexts) {
    for (std::string_view text : {"2024-03-05t07:08:09", "2024-03-05T07:08:09 ", "2024-03-05T07:08:09.",
                                  "2024-03-05T24:00", "2024-03-05T07:08:09+1:00", "2024-02-30T00:00"}) {
        SCOPED_TRACE(text);
        auto parsed = parse_timestamp(text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().to_string(), "invalid timestamp: " + std::string(text));
    }
}

// Half a day past 2440587.5 adds 43200 seconds; NaN and infinity are refused rather than
// converted.
TEST(Temporal, JulianDays) {
    EXPECT_EQ(*from_julian_day(2440587.5), (Timestamp{0, 0}));
    EXPECT_EQ(*from_julian_day(2440588.0), (Timestamp{43200, 0}));
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        auto out = from_julian_day(bad);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().to_string(), "database Julian day is outside the supported finite range");
    }
}

}  // namespace
}  // namespace halvern::db::neutral::temporal
