/*
 * Checks the odds draw and the test override that scripts its outcomes: queued results are used
 * once each in order, a fixed result repeats until cleared, and with neither the override yields
 * no outcome.
 */
#include <halvern/lottery/lottery.hpp>

#include <gtest/gtest.h>

namespace halvern::lottery {
namespace {

TEST(Draw, FollowsTheOdds) {
    // With zero possible outcomes, even a chance of one is expected to lose.
    EXPECT_FALSE(draw(1, 0));
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(draw(100, 100));
        EXPECT_FALSE(draw(0, 100));
    }
    EXPECT_TRUE(draw_with(3, 10, 12));   // 12 mod 10 = 2 < 3
    EXPECT_FALSE(draw_with(3, 10, 13));  // 3 is not below 3
    EXPECT_FALSE(draw_with(10, 10, std::nullopt)) << "a failing source loses";
}

TEST(LotteryOverride, QueueThenRandom) {
    LotteryOverride override;
    EXPECT_EQ(override.next(), std::nullopt);
    override.queue({true, false});
    EXPECT_EQ(override.next(), true);
    EXPECT_EQ(override.next(), false);
    EXPECT_EQ(override.next(), std::nullopt);
    EXPECT_EQ(override.next(), std::nullopt);
}

TEST(LotteryOverride, FixedIsNotUsedUp) {
    LotteryOverride override;
    override.fix(true);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(override.next(), true);
    override.clear();
    EXPECT_EQ(override.next(), std::nullopt);
}

}  // namespace
}  // namespace halvern::lottery
