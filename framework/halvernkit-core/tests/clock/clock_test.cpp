/*
 * Tests the clock's frozen mode: freeze stores an instant, word() reads its stored encoding, and
 * unfreeze returns to the system time.
 */
#include <halvern/clock/clock.hpp>
#include <halvern/panic.hpp>

#include <gtest/gtest.h>

namespace halvern::clock {
namespace {

using namespace std::chrono_literals;

TEST(Clock, FrozenAtTheEpochReturnsExactlyTheEpoch) {
    Clock clock;
    clock.freeze(Instant{});
    EXPECT_EQ(clock.word(), 1u);
    EXPECT_EQ(clock.now(), std::chrono::system_clock::time_point{});
}

TEST(Clock, FrozenReadsTheStoredInstantUntilUnfrozen) {
    Clock clock;
    EXPECT_FALSE(clock.is_frozen());
    Instant at{1'700'000'000s + 123'456'789ns};
    clock.freeze(at);
    // The word is the instant in nanoseconds plus one, so 0 means unfrozen and the epoch reads as
    // 1.
    EXPECT_EQ(clock.word(), 1'700'000'000'123'456'790u);
    EXPECT_EQ(clock.now(), at);
    EXPECT_EQ(clock.now(), at);
    clock.unfreeze();
    EXPECT_EQ(clock.word(), 0u);
    EXPECT_GT(clock.now(), at);
}

TEST(Clock, RefusesInstantsBeforeTheEpoch) {
    Clock clock;
    EXPECT_THROW(clock.freeze(Instant{-1ns}), PanicException);
    EXPECT_FALSE(clock.is_frozen());
}

}  // namespace
}  // namespace halvern::clock
