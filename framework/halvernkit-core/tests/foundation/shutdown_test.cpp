/*
 * Tests for the shutdown Tracker, which moves through the stages running, stopping and cut_off and
 * counts work in progress through guards from track and track_until_cut_off. Copies of a Tracker
 * share one stage and one count, so coroutine bodies take it by value and testkit::run drives
 * them. drained, stopping and cut_off wait for the count to reach zero or for a stage.
 * until_cut_off and until_stopping run a piece of work until that stage and cancel it there.
 * Parked lets a test wait until such work has started, then see whether it was cancelled and which
 * task ran it.
 */
#include <halvern/foundation/shutdown.hpp>

#include <halvern/task/blocking.hpp>
#include <halvern/task/locals.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace halvern::foundation::shutdown {
namespace {

TEST(Tracker, StageOnlyMovesForward) {
    Tracker tracker;
    tracker.set_stage(Stage::cut_off);
    tracker.set_stage(Stage::stopping);
    // A move back to an earlier stage is ignored, so the stage stays cut_off.
    EXPECT_EQ(tracker.stage(), Stage::cut_off);
}

TEST(Tracker, RefusesBackgroundWorkOnceStopping) {
    Tracker tracker;
    auto running = tracker.track();
    ASSERT_TRUE(running);
    tracker.set_stage(Stage::stopping);
    // Once stopping, track refuses new work, while track_until_cut_off still accepts work until
    // cut_off; both guards count toward in_progress.
    EXPECT_FALSE(tracker.track());
    auto late = tracker.track_until_cut_off();
    EXPECT_TRUE(late);
    EXPECT_EQ(tracker.in_progress(), 2u);
    tracker.set_stage(Stage::cut_off);
    EXPECT_FALSE(tracker.track_until_cut_off());
    // Resetting the guards releases them, which brings the count back to zero.
    running.reset();
    late.reset();
    EXPECT_EQ(tracker.in_progress(), 0u);
}

TEST(Tracker, DrainedEndsWhenTheLastGuardGoes) {
    Tracker tracker;
    auto body = [](Tracker tracker) -> task::Task<std::uint64_t> {
        auto guard = tracker.track();
        // Spawned while the guard is held, so drained cannot end before the release.
        auto waiter = task::spawn(drained(tracker));
        auto release = [](TrackGuard guard) -> task::Task<void> {
            guard.release();
            co_return;
        };
        // The guard is moved into another task and released there; joining the waiter afterwards
        // shows drained ended at zero.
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
        // Sampled before cut_off is set: if the cut_off wait had already ended at stopping, the
        // body returns running and the test fails.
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

// Sets the stage from inside the work itself and then finishes successfully.
task::Task<Result<>> finish(Tracker tracker, Stage reached) {
    tracker.set_stage(reached);
    co_return Result<>{};
}

TEST(Tracker, CutOffWinsOverWorkThatEndsWithIt) {
    Tracker tracker;
    // The work only reaches stopping, so its result comes back.
    auto finished = testkit::run(until_cut_off(tracker.signal(), finish(tracker, Stage::stopping)));
    ASSERT_TRUE(finished.has_value()) << "the work was cut off";
    EXPECT_TRUE(*finished);
    // When the work itself sets cut_off, the cut-off wins even though the work finishes too, and
    // no value comes back.
    auto cut = testkit::run(until_cut_off(tracker.signal(), finish(tracker, Stage::cut_off)));
    EXPECT_FALSE(cut.has_value());
}

TEST(Tracker, CutOffDropsWorkStillWaiting) {
    Tracker tracker;
    auto body = [](Tracker tracker) -> task::Task<bool> {
        // drained cannot end while the guard below is held, so never ends only by being cut off.
        auto never = [](Tracker tracker) -> task::Task<void> { co_await drained(tracker); };
        auto guard = tracker.track();
        auto cut = task::spawn(until_cut_off(tracker.signal(), never(tracker)));
        tracker.set_stage(Stage::cut_off);
        auto outcome = co_await cut.join();
        // The joined outcome's first alternative holds the value of until_cut_off, true here
        // because the work was cut off.
        co_return std::get<0>(outcome);
    };
    EXPECT_TRUE(testkit::run(body(tracker)));
}

// Work that waits until the stage moves on: it only ends by being cancelled. Its task runs on
// another worker than the test's, which polls `started`.
struct Parked {
    // Atomic because the test polls it from another worker.
    std::atomic<bool> started = false;
    bool cancelled = false;
    std::uint64_t task_id = 0;
};

// Waits for drained, which its own guard keeps from ending. The catch records the cancellation and
// rethrows it, so the cancellation still propagates.
task::Task<void> park_until_drained(Tracker tracker, std::shared_ptr<Parked> parked) {
    auto guard = tracker.track();
    // Stored before started is set, so the test has the id by the time it sees started.
    parked->task_id = task::current_task_id();
    parked->started = true;
    try {
        co_await drained(tracker);
    } catch (...) {
        parked->cancelled = true;
        throw;
    }
}

TEST(Tracker, CutOffFromAnotherThreadCancelsTheWorkInItsTask) {
    Tracker tracker;
    auto body = [](Tracker tracker) -> task::Task<void> {
        auto parked = std::make_shared<Parked>();
        auto caller = task::current_task_id();
        auto cut = task::spawn([](Tracker tracker, std::shared_ptr<Parked> parked) -> task::Task<std::uint64_t> {
            auto id = task::current_task_id();
            // The parked work runs inside this spawned task, which the id comparisons below
            // confirm.
            EXPECT_TRUE(co_await until_cut_off(tracker.signal(), park_until_drained(tracker, parked)));
            co_return id;
        }(tracker, parked));
        while (!parked->started) co_await task::sleep_for(std::chrono::milliseconds(0));
        auto set = [tracker] { tracker.set_stage(Stage::cut_off); };
        // set_stage runs on a blocking thread, so the cut-off comes from outside the work's task.
        co_await task::spawn_blocking(std::move(set));
        auto outcome = co_await cut.join();
        EXPECT_NE(caller, parked->task_id);
        // The parked work reports the spawned task's id, not the caller's.
        EXPECT_EQ(std::get<0>(outcome), parked->task_id);
        EXPECT_TRUE(parked->cancelled);
        EXPECT_EQ(tracker.in_progress(), 0u);
    };
    testkit::run(body(tracker));
}

// Work whose first step reaches the cut-off itself is cut off where it then waits.
TEST(Tracker, CutOffInTheWorksFirstStepReachesItWhereItWaits) {
    Tracker tracker;
    auto body = [](Tracker tracker) -> task::Task<void> {
        auto parked = std::make_shared<Parked>();
        auto cuts_off = [](Tracker tracker, std::shared_ptr<Parked> parked) -> task::Task<void> {
            auto guard = tracker.track();
            // The work reaches cut_off before its first suspension; the cancellation must still
            // reach it when it then waits on drained.
            tracker.set_stage(Stage::cut_off);
            try {
                co_await drained(tracker);
            } catch (...) {
                parked->cancelled = true;
                throw;
            }
        };
        bool cut = co_await until_cut_off(tracker.signal(), cuts_off(tracker, parked));
        EXPECT_TRUE(cut);
        EXPECT_TRUE(parked->cancelled);
        EXPECT_EQ(tracker.in_progress(), 0u);
    };
    testkit::run(body(tracker));
}

// A task local with no value outside with(), so try_get returns null in the caller.
const task::TaskLocal<const int> kGiven;

// Work run with locals sees them across its suspensions, stays part of the calling task, and
// leaves the caller's locals as they were; the cut-off still cancels it.
TEST(Tracker, WorkGivenLocalsRunsWithThemAndIsStillCutOff) {
    Tracker tracker;
    auto body = [](Tracker tracker) -> task::Task<void> {
        auto caller = task::current_task_id();
        auto reads = [](std::uint64_t caller) -> task::Task<int> {
            co_await task::sleep_for(std::chrono::milliseconds(0));
            EXPECT_EQ(task::current_task_id(), caller);
            const int* given = kGiven.try_get();
            co_return given != nullptr ? *given : -1;
        };
        // with gives the value 7 only to this work; reads sleeps once to show the local survives a
        // suspension and that the work runs in the caller's task.
        auto read = co_await until_cut_off(tracker.signal(), kGiven.with(std::make_shared<const int>(7)), reads(caller));
        EXPECT_EQ(read, std::optional<int>(7));
        EXPECT_EQ(kGiven.try_get(), nullptr) << "the caller's locals changed";

        auto parked = std::make_shared<Parked>();
        // The parked work carries the local 8 and is still cancelled at the cut-off.
        auto cut = task::spawn(until_cut_off(tracker.signal(), kGiven.with(std::make_shared<const int>(8)),
                                             park_until_drained(tracker, parked)));
        while (!parked->started) co_await task::sleep_for(std::chrono::milliseconds(0));
        tracker.set_stage(Stage::cut_off);
        auto outcome = co_await cut.join();
        EXPECT_TRUE(std::get<0>(outcome));
        EXPECT_TRUE(parked->cancelled);
    };
    testkit::run(body(tracker));
}

// Work that ends in its first step and work that suspends first end alike: run with the locals
// given, in the calling task, its value or its failure passed on, the caller's locals as they were.
TEST(Tracker, WorkEndsAlikeWhetherOrNotItSuspends) {
    Tracker tracker;
    auto body = [](Tracker tracker, bool suspends) -> task::Task<void> {
        const char* how = suspends ? "work that suspends" : "work that ends in its first step";
        auto caller = task::current_task_id();
        auto reads = [](std::uint64_t caller, bool suspends) -> task::Task<int> {
            const int* first = kGiven.try_get();
            if (suspends) co_await task::sleep_for(std::chrono::milliseconds(0));
            const int* given = kGiven.try_get();
            EXPECT_EQ(task::current_task_id(), caller) << (suspends ? "after suspending" : "in its first step");
            // Both reads see 7, giving 7 * 10 + 7 = 77; a missing local in either read gives -1.
            co_return first != nullptr && given != nullptr ? *first * 10 + *given : -1;
        };
        auto read = co_await until_cut_off(tracker.signal(), kGiven.with(std::make_shared<const int>(7)),
                                           reads(caller, suspends));
        EXPECT_EQ(read, std::optional<int>(77)) << how;
        EXPECT_EQ(kGiven.try_get(), nullptr) << "the caller's locals changed, " << how;
        EXPECT_EQ(task::current_task_id(), caller) << how;

        auto fails = [](bool suspends) -> task::Task<int> {
            if (suspends) co_await task::sleep_for(std::chrono::milliseconds(0));
            throw std::runtime_error("work failed");
        };
        bool threw = false;
        try {
            (void)co_await until_cut_off(tracker.signal(), kGiven.with(std::make_shared<const int>(8)),
                                         fails(suspends));
        } catch (const std::runtime_error&) {
            threw = true;
        }
        EXPECT_TRUE(threw) << how;
        EXPECT_EQ(kGiven.try_get(), nullptr) << "the caller's locals changed after a failure, " << how;
    };
    // Each body runs once finishing in its first step and once after suspending, on the same
    // tracker, which ends with nothing in progress.
    for (bool suspends : {false, true}) testkit::run(body(tracker, suspends));
    EXPECT_EQ(tracker.in_progress(), 0u);
}

TEST(Tracker, WorkThatFailsBeforeTheCutOffRethrows) {
    Tracker tracker;
    auto fails = []() -> task::Task<void> {
        co_await task::sleep_for(std::chrono::milliseconds(0));
        throw std::runtime_error("work failed");
    };
    // The work fails before stopping, so until_stopping passes its exception on and the stage
    // stays running.
    EXPECT_THROW(testkit::run(until_stopping(tracker.signal(), fails())), std::runtime_error);
    EXPECT_EQ(tracker.stage(), Stage::running);
}

TEST(Tracker, AbortingTheCallerCancelsTheWork) {
    Tracker tracker;
    auto body = [](Tracker tracker) -> task::Task<void> {
        auto parked = std::make_shared<Parked>();
        auto handle = task::spawn(until_cut_off(tracker.signal(), park_until_drained(tracker, parked)));
        while (!parked->started) co_await task::sleep_for(std::chrono::milliseconds(0));
        // Aborting the spawned task cancels the parked work inside it and releases its guard
        // without changing the stage; join reports task::Cancelled.
        handle.abort();
        auto outcome = co_await handle.join();
        EXPECT_TRUE(std::holds_alternative<task::Cancelled>(outcome));
        EXPECT_TRUE(parked->cancelled);
        EXPECT_EQ(tracker.in_progress(), 0u);
        EXPECT_EQ(tracker.stage(), Stage::running);
    };
    testkit::run(body(tracker));
}

}  // namespace
}  // namespace halvern::foundation::shutdown
