/*
 * Tests that the time and lottery helpers read the application's state inside a sync scope.
 * Inside, they use its frozen clock for now, today and the human wording, and its lottery override
 * for odds. Outside any application, system_now reads the system clock, odds ignores the override,
 * and halvern::now() panics.
 */
#include <halvern/clock/now.hpp>
#include <halvern/lottery/lottery.hpp>
#include <halvern/now.hpp>
#include <halvern/panic.hpp>
#include <halvern/testkit/app.hpp>

#include <gtest/gtest.h>

namespace halvern::clock {
namespace {

using namespace std::chrono_literals;
using testkit::App;

// Noon UTC on 2024-03-15, so today() gives that date.
constexpr Instant kFrozen{date::sys_days{date::year{2024} / 3 / 15}.time_since_epoch() + 12h};

TEST(Now, ReadsTheApplicationsFrozenClock) {
    App app;
    app.freeze_at(kFrozen);
    app.sync([&] {
        EXPECT_EQ(system_now(), kFrozen);
        EXPECT_EQ(timestamp_now(), kFrozen);
        EXPECT_EQ(halvern::now().get_sys_time(), kFrozen);
        EXPECT_EQ(halvern::now().get_time_zone()->name(), "UTC");
        EXPECT_EQ(today(), date::year{2024} / 3 / 15);
        // This zoned time only supplies a zone; its own instant, five seconds early, is replaced
        // by the clock's.
        time::dates::ZonedTime paris(date::locate_zone("Europe/Paris"), kFrozen - 5s);
        EXPECT_EQ(now_in_zone_of(paris).get_time_zone(), paris.get_time_zone());
        EXPECT_EQ(now_in_zone_of(paris).get_sys_time(), kFrozen);
    });
    // now_of reads the clock through the context it is given, so it works outside sync.
    EXPECT_EQ(now_of(app.context()), kFrozen);
}

TEST(Now, OutsideTheApplicationSystemNowIsTheOperatingSystemsAndNowPanics) {
    auto before = std::chrono::system_clock::now();
    auto read = system_now();
    EXPECT_GE(read, before);
    EXPECT_LE(read, std::chrono::system_clock::now());
    try {
        (void)halvern::now();
        ADD_FAILURE() << "no panic";
    } catch (const PanicException& e) {
        EXPECT_TRUE(e.message().starts_with("`halvern::now()` can only be used inside the application"));
    }
}

TEST(Now, RelativeWordingIsAgainstTheApplicationClock) {
    App app;
    app.freeze_at(kFrozen);
    app.sync([&] {
        time::dates::ZonedTime ahead(date::locate_zone("UTC"), kFrozen + 1h);
        EXPECT_EQ(time::dates::for_humans(ahead), "in 1 hour");
        EXPECT_EQ(time::dates::compact_for_humans(ahead), "in 1h");
        time::dates::ZonedTime earlier(date::locate_zone("UTC"), kFrozen - date::days{3});
        EXPECT_EQ(time::dates::for_humans(earlier), "3 days ago");
    });
}

TEST(Odds, TheOverrideDecidesInsideTheApplication) {
    App app;
    app.state()->lottery_override().queue({true, false});
    app.sync([&] {
        EXPECT_TRUE(lottery::odds(0, 100));
        EXPECT_FALSE(lottery::odds(100, 100));
        EXPECT_TRUE(lottery::odds(100, 100)) << "an empty queue draws at random";
        // fix makes every later draw return true, even 0 in 0.
        app.state()->lottery_override().fix(true);
        EXPECT_TRUE(lottery::odds(0, 0));
        EXPECT_TRUE(lottery::odds(0, 0));
    });
    // Outside the application the override is never asked.
    EXPECT_FALSE(lottery::odds(0, 100));
    EXPECT_FALSE(lottery::odds(1, 0));
}

}  // namespace
}  // namespace halvern::clock
