/*
 * Tests the time sources. Inside a testkit App, time_source() is the app's manual source: sleeps
 * on it wake in deadline order and move the app's monotonic and application clocks, a configurable
 * lateness shifts each wake, and stepping the wall clock leaves monotonic time alone. Also checks
 * the Ticker deadline arithmetic and that the system source is used outside an app.
 */
#include <halvern/clock/now.hpp>
#include <halvern/task/manual_time.hpp>
#include <halvern/task/race.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/time_source.hpp>
#include <halvern/testkit/app.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace halvern::task {
namespace {

using namespace std::chrono_literals;

// Sleeps `length` on the application's time source, then notes the application clock's second.
Task<void> note_after(std::chrono::seconds length, std::string name, std::shared_ptr<std::vector<std::string>> seen,
                      std::shared_ptr<std::mutex> mutex) {
    // Inside app.run this is the app's manual source, so the sleep advances simulated time rather
    // than waiting.
    auto sleeping = time_source().sleep_for(length);
    co_await std::move(sleeping);
    // Whole seconds since the frozen start of the application clock, showing the clock moved along
    // with the sleep.
    auto second = std::chrono::floor<std::chrono::seconds>(clock::timestamp_now() - testkit::kFrozenAt).count();
    // The spawned tasks may finish on different workers, so appends to the shared vector are
    // locked.
    std::lock_guard lock(*mutex);
    seen->push_back(name + "@" + std::to_string(second));
}

TEST(ManualTimeSource, WakesSleepsInDeadlineOrderAndMovesTheApplicationClock) {
    testkit::App app;
    auto seen = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    auto started = app.time().now();
    app.run([](std::shared_ptr<std::vector<std::string>> seen, std::shared_ptr<std::mutex> mutex) -> Task<void> {
        // Spawned and joined in an order other than their deadlines, yet the notes come out in
        // deadline order: 5, 60, 3600.
        auto late = spawn(note_after(3600s, "hour", seen, mutex));
        auto soon = spawn(note_after(5s, "five", seen, mutex));
        auto middle = spawn(note_after(60s, "minute", seen, mutex));
        (void)co_await late.join();
        (void)co_await soon.join();
        (void)co_await middle.join();
    }(seen, mutex));
    EXPECT_EQ(*seen, (std::vector<std::string>{"five@5", "minute@60", "hour@3600"}));
    // Time advanced exactly to the last deadline and no further.
    EXPECT_EQ(app.time().now() - started, 3600s);
}

TEST(ManualTimeSource, ACancelledSleepHoldsNothingBackAndLatenessShiftsTheWake) {
    testkit::App app;
    // Each wake comes 250ms after its deadline.
    app.time().set_lateness([](MonotonicInstant) { return std::chrono::nanoseconds(250ms); });
    auto started = app.time().now();
    auto winner = app.run([]() -> Task<std::size_t> {
        auto short_sleep = time_source().sleep_for(10s);
        auto long_sleep = time_source().sleep_for(1000s);
        auto raced = race(std::move(short_sleep), std::move(long_sleep));
        auto result = co_await std::move(raced);
        co_return result.index();
    }());
    // The 10s sleep wins, so the 1000s sleep is cancelled and does not push the clock to 1000s.
    EXPECT_EQ(winner, 0u);
    EXPECT_EQ(app.time().now() - started, 10s + 250ms);
    EXPECT_EQ(app.now() - testkit::kFrozenAt, 10s + 250ms);
    // Only the wall clock moves when it is set.
    app.time().step_wall_clock(-30s);
    EXPECT_EQ(app.now() - testkit::kFrozenAt, 10s + 250ms - 30s);
    EXPECT_EQ(app.time().now() - started, 10s + 250ms);
}

TEST(Ticker, TicksAtOnceThenEveryPeriodAndDelaysALateTick) {
    // A new ticker is due at once; each take sets the next deadline one period after the moment it
    // was taken.
    MonotonicInstant start{1000s};
    Ticker ticker(start, 1s);
    EXPECT_TRUE(ticker.is_due(start));
    ticker.take(start);
    EXPECT_EQ(ticker.deadline(), start + 1s);
    ticker.take(start + 1s);
    EXPECT_EQ(ticker.deadline(), start + 2s);
    // Taken 3.5 s late: the next is a period after that, not a burst of the missed ones.
    ticker.take(start + 5500ms);
    // Taken at 5.5s, so the next deadline is 6.5s, not the missed 3s, 4s and 5s.
    EXPECT_EQ(ticker.deadline(), start + 6500ms);
}

TEST(SystemTimeSource, IsTheSourceOutsideTheApplication) {
    // Outside an app the global source is the system source; inside app.sync it is the app's
    // manual source.
    EXPECT_EQ(&time_source(), system_time_source().get());
    testkit::App app;
    EXPECT_EQ(app.sync([] { return &time_source(); }), static_cast<TimeSource*>(&app.time()));
}

}  // namespace
}  // namespace halvern::task
