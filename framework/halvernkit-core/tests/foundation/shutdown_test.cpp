#include <halvern/foundation/shutdown.hpp>

#include <halvern/task/spawn.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

namespace halvern::foundation::shutdown {
namespace {

TEST(Tracker, StageOnlyMovesForward) {
    Tracker tracker;
    tracker.set_stage(Stage::cut_off);
    tracker.set_stage(Stage::stopping);
    EXPECT_EQ(tracker.stage(), Stage::cut_off);
}

TEST(Tracker, RefusesBackgroundWorkOnceStopping) {
    Tracker tracker;
    auto running = tracker.track();
    ASSERT_TRUE(running);
    tracker.set_stage(Stage::stopping);
    EXPECT_FALSE(tracker.track());
    auto late = tracker.track_until_cut_off();
    EXPECT_TRUE(late);
    EXPECT_EQ(tracker.in_progress(), 2u);
    tracker.set_stage(Stage::cut_off);
    EXPECT_FALSE(tracker.track_until_cut_off());
    running.reset();
    late.reset();
    EXPECT_EQ(tracker.in_progress(), 0u);
}

TEST(Tracker, DrainedEndsWhenTheLastGuardGoes) {
    Tracker tracker;
    auto body = [](Tracker tracker) -> task::Task<std::uint64_t> {
        auto guard = tracker.track();
        auto waiter = task::spawn(drained(tracker));
        auto release = [](TrackGuard guard) -> task::Task<void> {
            guard.release();
            co_return;
        };
        co_await task::spawn(release(*std::move(guard))).join();
        co_await waiter.join();
        co_return tracker.in_progress();
    };
    EXPECT_EQ(testkit::run(body(tracker)), 0u);
}

TEST(Tracker, SignalWaitsEndAtTheirStage) {
    Tracker tracker;
    auto body = [](Tracker tracker) -> task::Task<Stage> {
        auto stop_wait = task::spawn(stopping(tracker.signal()));
        auto cut_wait = task::spawn(cut_off(tracker.signal()));
        tracker.set_stage(Stage::stopping);
        co_await stop_wait.join();
        bool cut_early = cut_wait.is_finished();
        tracker.set_stage(Stage::cut_off);
        co_await cut_wait.join();
        co_return cut_early ? Stage::running : tracker.stage();
    };
    EXPECT_EQ(testkit::run(body(tracker)), Stage::cut_off);
}

}  // namespace
}  // namespace halvern::foundation::shutdown

namespace halvern::foundation::shutdown {
namespace {

task::Task<Result<>> finish(Tracker tracker, Stage reached) {
    tracker.set_stage(reached);
    co_return Result<>{};
}

TEST(Tracker, CutOffWinsOverWorkThatEndsWithIt) {
    Tracker tracker;
    auto finished = testkit::run(until_cut_off(tracker.signal(), finish(tracker, Stage::stopping)));
    EXPECT_TRUE(finished && *finished);
    auto cut = testkit::run(until_cut_off(tracker.signal(), finish(tracker, Stage::cut_off)));
    EXPECT_FALSE(cut.has_value());
}

TEST(Tracker, CutOffDropsWorkStillWaiting) {
    Tracker tracker;
    auto body = [](Tracker tracker) -> task::Task<bool> {
        auto never = [](Tracker tracker) -> task::Task<void> { co_await drained(tracker); };
        auto guard = tracker.track();
        auto cut = task::spawn(until_cut_off(tracker.signal(), never(tracker)));
        tracker.set_stage(Stage::cut_off);
        auto outcome = co_await cut.join();
        co_return std::get<0>(outcome);
    };
    EXPECT_TRUE(testkit::run(body(tracker)));
}

}  // namespace
}  // namespace halvern::foundation::shutdown
