/*
 * Tests Tick builders and Ticks validation, the text friendly_duration produces, and how a tick's
 * next delay spreads around its interval by its jitter.
 */
#include <halvern/task/ticks/tick.hpp>
#include <halvern/task/ticks/ticks.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace halvern::task::ticks {
namespace {

using namespace std::chrono_literals;

// A tick with a body that succeeds at once and no interval set, which the zero-interval case
// relies on.
Tick tick(std::string label) {
    return Tick(std::move(label), [] { return []() -> Task<Result<>> { co_return Result<>{}; }(); });
}

struct ProblemCase {
    const char* name;
    std::vector<Tick> ticks;
    std::optional<std::string> problem;
};

TEST(Ticks, ValidationNamesTheFirstProblem) {
    std::vector<ProblemCase> cases;
    cases.push_back({"fine", {tick("a").every(10s).jitter(2s)}, std::nullopt});
    cases.push_back({"empty name", {tick("a").named("").every(1s)}, "tick ``: its name must not be empty"});
    cases.push_back({"zero interval", {tick("a")}, "tick `a`: its interval must be longer than zero"});
    cases.push_back({"jitter equal to interval",
                     {tick("a").every(1500ms).jitter(1500ms)},
                     "tick `a`: its jitter of 1s 500ms must be shorter than its interval of 1s 500ms"});
    cases.push_back({"same names",
                     {tick("a").named("prune").every(1s), tick("b").named("prune").every(1s)},
                     "two ticks are named `prune`: give each a name of its own"});
    // Ticks sharing a label but given no explicit name pass; only explicit names must differ.
    cases.push_back({"unnamed alike", {tick("a").every(1s), tick("a").every(1s)}, std::nullopt});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Ticks::validate(c.ticks), c.problem);
    }
}

TEST(Ticks, FriendlyDurations) {
    EXPECT_EQ(friendly_duration(0s), "0s");
    EXPECT_EQ(friendly_duration(90min), "1h 30m");
    // Each non-zero unit appears, largest first, and zero ones are left out.
    EXPECT_EQ(friendly_duration(1s + 2us + 3ns), "1s 2µs 3ns");
}

TEST(Tick, DelayStaysWithinTheJitter) {
    auto spread = tick("a").every(10s).jitter(2s);
    // With 10s and a 2s jitter the draws map as 0 to 8s and 4000 to 12s, while 4001 wraps back to
    // 8s, so the draw selects among 4001 steps of one millisecond.
    EXPECT_EQ(spread.next_delay_with(0), 8s);
    EXPECT_EQ(spread.next_delay_with(4000), 12s);
    EXPECT_EQ(spread.next_delay_with(4001), 8s);
    for (int i = 0; i < 100; ++i) {
        auto delay = spread.next_delay();
        EXPECT_GE(delay, 8s);
        EXPECT_LE(delay, 12s);
    }
    // A jitter under a millisecond leaves the interval unchanged.
    EXPECT_EQ(tick("b").every(10s).jitter(500us).next_delay(), 10s);
    EXPECT_EQ(tick("c").every(10s).next_delay(), 10s);
}

TEST(Tick, LargestJitterNeitherOverflowsNorGoesNegative) {
    constexpr auto kMax = std::chrono::nanoseconds::max();
    auto huge = tick("a").every(kMax).jitter(kMax - 1ns);
    // The delay range here starts at 1ns, and both the largest and the smallest draw give that
    // lower bound instead of an overflowed or negative delay.
    EXPECT_EQ(huge.next_delay_with(std::numeric_limits<std::uint64_t>::max()), 1ns);
    EXPECT_EQ(huge.next_delay_with(0), 1ns);
}

}  // namespace
}  // namespace halvern::task::ticks
