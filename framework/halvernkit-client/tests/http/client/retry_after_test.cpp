/*
 * Checks the Retry-After parser, which turns a header value and a current time into a wait, or
 * gives nothing for a value it rejects.
 */
#include "http/client/retry_after.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace std::chrono_literals;
namespace retry_after = halvern::http::client::retry_after;

TEST(RetryAfter, ReadsSecondsAndDatesAgainstNow) {
    // Now is 250ms past noon, so a date 90 seconds after noon gives a wait of 89.75s.
    const auto now = std::chrono::system_clock::time_point(date::sys_days{date::year{2024} / 3 / 15} + 12h + 250ms);
    constexpr auto kLongest = std::chrono::nanoseconds::max();
    struct Case {
        std::string_view value;
        std::optional<std::chrono::nanoseconds> wait;
    };
    // Delay seconds trim surrounding whitespace. 9223372036 seconds still fits in signed 64-bit
    // nanoseconds, while 9223372037 and larger saturate to the longest wait. Negative, empty and
    // non-numeric values are rejected, as are dates with out-of-range fields or a zone other than
    // GMT, UT or +0000, and past dates give zero.
    const Case cases[] = {
        {"120", 120s},
        {"\t7 ", 7s},
        {"0", 0s},
        {"9223372036", 9'223'372'036s},
        {"9223372037", kLongest},
        {"99999999999999999999999", kLongest},
        {"-5", std::nullopt},
        {"", std::nullopt},
        {"soon", std::nullopt},
        {"Fri, 15 Mar 2024 12:01:30 GMT", 90s - 250ms},
        {"15 Mar 2024 12:01:30 UT", 90s - 250ms},
        {"Fri, 15 Mar 2024 12:00:00 +0000", 0s},
        {"Fri, 15 Mar 2024 11:00:00 GMT", 0s},
        // Dates a time point's nanoseconds can't hold.
        {"Fri, 31 Dec 9999 23:59:59 GMT", kLongest},
        {"Sat, 01 Jan 2400 00:00:00 GMT", kLongest},
        // Past 2262, though within the longest wait.
        {"Sun, 12 Apr 2262 00:00:00 GMT",
         date::sys_days{date::year{2262} / 4 / 12} - (date::sys_days{date::year{2024} / 3 / 15} + 12h) - 250ms},
        {"Mon, 01 Jan 1600 00:00:00 GMT", 0s},
        {"Sat, 01 Jan 99999 00:00:00 GMT", std::nullopt},
        {"Sat, 01 Jan -1 00:00:00 GMT", std::nullopt},
        {"Fri, 30 Feb 2024 12:00:00 GMT", std::nullopt},
        {"Fri, 15 Mar 2024 24:00:00 GMT", std::nullopt},
        {"Fri, 15 Mar 2024 12:00:00 CET", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(retry_after::read(c.value, now), c.wait);
    }
}

}  // namespace
