// Cron expressions from outside text: parsing never throws and takes time linear in the text;
// for an expression that parses, the next occurrence after an instant (in UTC and in
// America/New_York) is later than it, matches, and is what a minute-by-minute search finds
// within two days.

#include "check.hpp"

#include <halvern/schedule/expression.hpp>

#include <date/tz.h>

#include <chrono>
#include <cstring>
#include <optional>

namespace expression = halvern::schedule::expression;
using halvern::clock::Instant;

namespace {

// 2026-01-01T00:00:00Z and the span of the instants tried: about five years.
constexpr std::int64_t kStartSeconds = 1'767'225'600;
constexpr std::int64_t kSpanSeconds = 5LL * 366 * 86400;

std::optional<Instant> search(const expression::CronSchedule& schedule, Instant from, const date::time_zone* zone) {
    Instant minute = std::chrono::floor<std::chrono::minutes>(from) + std::chrono::minutes(1);
    for (int step = 0; step < 2 * 24 * 60; ++step, minute += std::chrono::minutes(1)) {
        if (schedule.matches(minute, zone)) return minute;
    }
    return std::nullopt;
}

void check_in(const expression::CronSchedule& schedule, Instant from, const date::time_zone* zone) {
    std::optional<Instant> next = schedule.next_after(from, zone);
    std::optional<Instant> found = search(schedule, from, zone);
    if (next) {
        HALVERN_FUZZ_CHECK(*next > from);
        HALVERN_FUZZ_CHECK(schedule.matches(*next, zone));
    }
    if (found) {
        HALVERN_FUZZ_CHECK(next == found);
    } else {
        HALVERN_FUZZ_CHECK(!next || *next > from + std::chrono::hours(48));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t seed = 0;
    std::size_t taken = size < sizeof seed ? size : sizeof seed;
    std::memcpy(&seed, data, taken);
    auto parsed = expression::parse_text(halvern::fuzz::text_of(data + taken, size - taken));
    if (!parsed) {
        HALVERN_FUZZ_CHECK(!parsed.error().message.empty());
        return 0;
    }
    Instant from{std::chrono::seconds(kStartSeconds + static_cast<std::int64_t>(seed % kSpanSeconds)) +
                 std::chrono::milliseconds(static_cast<std::int64_t>((seed >> 40) % 1000))};
    check_in(*parsed, from, nullptr);
    static const date::time_zone* new_york = date::locate_zone("America/New_York");
    check_in(*parsed, from, new_york);
    return 0;
}
