/*
 * Checks the strict date and timestamp parsers and the format matcher against tables of accepted
 * and refused text.
 */
#include <halvern/validation/dates.hpp>

#include <gtest/gtest.h>

namespace {

namespace dates = halvern::validation::dates;

TEST(StrictDates, DatesAndTimestampsInTheirExactForms) {
    const std::pair<std::string_view, bool> days[] = {
        {"2024-02-29", true}, {"2023-02-29", false}, {"0000-01-01", false}, {"2024-2-29", false},
        {"2024-02-29T00:00:00Z", false}, {"2024-13-01", false},
    };
    // Dates need a zero-padded month and day, must name a real day (2024-02-29 exists, 2023-02-29
    // does not), stop before any time, and cannot use year 0000.
    for (const auto& [text, valid] : days) EXPECT_EQ(dates::parse_date(text).has_value(), valid) << text;
    const std::pair<std::string_view, bool> stamps[] = {
        {"2024-02-29T13:05:00Z", true},      {"2024-02-29T13:05:00.123+02:00", true}, {"2024-02-29t13:05:00z", true},
        {"2024-02-29 13:05:00Z", false},     {"2024-02-29T13:05Z", false},            {"2024-02-29T13:05:00", false},
        {"2024-02-29T13:05:00.Z", false},    {"2024-02-30T00:00:00Z", false},         {"2024-02-29T24:00:00Z", false},
        {"2024-02-29T13:05:60Z", false},     {"2024-02-29T13:05:00.1234567890Z", false},
    };
    // Timestamps need a T or t separator, seconds and a zone; a fraction needs at least one digit,
    // and ten digits are too many.
    for (const auto& [text, valid] : stamps) EXPECT_EQ(dates::parse_timestamp(text).has_value(), valid) << text;
    // The offset is folded into the instant: 23:30 at minus five hours is 04:30 the next day in
    // UTC, so both parse equal.
    EXPECT_EQ(dates::parse_timestamp("2024-01-01T23:30:00-05:00"), dates::parse_timestamp("2024-01-02T04:30:00Z"));
    EXPECT_LT(*dates::parse_date("2024-01-01"), *dates::parse_date("2024-01-02"));
}

TEST(DateFormats, ParseThenWriteBackTheSameText) {
    const std::tuple<std::string_view, std::string_view, bool> cases[] = {
        {"2024-03-05", "%Y-%m-%d", true},  {"05/03/2024", "%d/%m/%Y", true}, {"2024-03-05 10:00", "%Y-%m-%d", false},
        {"2024-1-5", "%Y-%m-%d", false},   {"09:30", "%H:%M", true},        {"30", "%M", false},
        {"2024-02-30", "%Y-%m-%d", false},
    };
    // Extra text, unpadded numbers and impossible days all fail.
    for (const auto& [text, format, valid] : cases) EXPECT_EQ(dates::matches_format(text, format), valid) << text << " " << format;
}

}  // namespace
