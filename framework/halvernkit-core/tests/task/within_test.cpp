/*
 * Tests `within`, which runs a piece of work under a time limit and answers whether the work ended
 * in time. Each work records its progress in a shared `SpawnedTrack` that the test checks
 * afterwards. The first tests check four things: the work runs inline in the caller's task, work
 * still waiting when the limit passes is cancelled and unwound before `within` answers, exceptions
 * pass through, and aborting the caller reaches the work. The `in_run` tests repeat these checks
 * inside a shutdown tracker's `until_cut_off` run with fresh locals. The last test checks that a
 * worker creates its epoll reactor only when the first deadline is set.
 */
#include <halvern/foundation/shutdown.hpp>
#include <halvern/task/locals.hpp>
#include <halvern/task/notify.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/within.hpp>
#include <halvern/testkit/run.hpp>

#include "support/task/process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace halvern::task {
namespace {

using namespace std::chrono_literals;

// A spawned task runs on another worker than the test's, which polls `started`.
struct SpawnedTrack {
    // Atomic because the test task polls it from another worker while the spawned work sets it;
    // the other fields are read only after the work has been awaited or joined.
    std::atomic<bool> started = false;
    bool ended = false;
    bool cancelled = false;
    // Set from `current_task_id()` inside the work, so a test can compare it with the caller's id.
    std::uint64_t task_id = 0;
};

// Waits on a Notify that nobody signals: it only ends by being cancelled.
Task<void> forever(std::shared_ptr<SpawnedTrack> track) {
    track->task_id = current_task_id();
    track->started = true;
    Notify never;
    try {
        co_await never.notified();
    } catch (...) {
        // Cancellation reaches the await as an exception, and the tests expect `cancelled` to be
        // set by then; rethrowing lets the cancellation finish, so `ended` stays false.
        track->cancelled = true;
        throw;
    }
    track->ended = true;
}

Task<void> quick(std::shared_ptr<SpawnedTrack> track) {
    track->task_id = current_task_id();
    // Makes the work pass through an await before it ends.
    co_await sleep_for(0ms);
    track->ended = true;
}

TEST(Within, WorkThatEndsInTimeRunsInTheCallersTask) {
    auto body = []() -> Task<void> {
        auto track = std::make_shared<SpawnedTrack>();
        bool in_time = co_await within(1h, quick(track));
        EXPECT_TRUE(in_time);
        EXPECT_TRUE(track->ended);
        // The same id shows that `within` ran the work in the caller's own task rather than
        // spawning it.
        EXPECT_EQ(track->task_id, current_task_id());
    };
    testkit::run(body());
}

TEST(Within, WorkStillWaitingWhenTheTimeRunsOutIsCancelledAndAwaited) {
    auto body = []() -> Task<void> {
        auto track = std::make_shared<SpawnedTrack>();
        // Nothing signals the Notify, so the 1ms limit always wins and `in_time` is false.
        bool in_time = co_await within(1ms, forever(track));
        EXPECT_FALSE(in_time);
        EXPECT_TRUE(track->started);
        EXPECT_TRUE(track->cancelled);
        // `cancelled` is true and `ended` is false once `within` returns, so `within` waited for
        // the work to unwind before it answered.
        EXPECT_FALSE(track->ended);
    };
    testkit::run(body());
}

TEST(Within, RethrowsWhatTheWorkThrewInTime) {
    auto fails = []() -> Task<void> {
        co_await sleep_for(0ms);
        throw std::runtime_error("work failed");
    };
    // The 1h limit is never reached, so the exception from the work passes through `within` and
    // `run`.
    EXPECT_THROW(testkit::run(within(1h, fails())), std::runtime_error);
}

TEST(Within, AbortingTheCallerCancelsTheWork) {
    auto body = []() -> Task<void> {
        auto track = std::make_shared<SpawnedTrack>();
        auto handle = spawn(within(1h, forever(track)));
        while (!track->started) co_await sleep_for(0ms);
        handle.abort();
        auto outcome = co_await handle.join();
        // The join reports `Cancelled` and the work's catch ran, so aborting the outer task
        // reached the work nested inside `within`.
        EXPECT_TRUE(std::holds_alternative<Cancelled>(outcome));
        EXPECT_TRUE(track->cancelled);
    };
    testkit::run(body());
}

TEST(Within, AShorterTimeInsideALongerOneRunsOutFirst) {
    auto body = []() -> Task<void> {
        auto track = std::make_shared<SpawnedTrack>();
        auto inner = [](std::shared_ptr<SpawnedTrack> track) -> Task<void> {
            // The inner 1ms limit expires while the outer 1h one still runs: the inner `within`
            // answers false, `inner` returns normally, and the outer `within` answers true.
            bool in_time = co_await within(1ms, forever(track));
            EXPECT_FALSE(in_time) << "the inner time didn't run out";
        };
        bool in_time = co_await within(1h, inner(track));
        EXPECT_TRUE(in_time);
        // Here the cancellation came from the inner limit, not the outer one.
        EXPECT_TRUE(track->cancelled);
    };
    testkit::run(body());
}

// The work of a request runs in the task that the cut-off's run spawned, with locals of its own:
// a `within` there cuts that task's work and gives the task back whole.
namespace in_run {

using foundation::shutdown::Stage;
using foundation::shutdown::Tracker;

// Runs `body` as a cut-off's run with locals, as the kernel runs a request, and answers what it
// stored, or nothing when the run was cut off.
template <class F>
Task<std::optional<bool>> in_run(Tracker tracker, F body) {
    // The run coroutine writes the body's answer through this shared pointer, and `in_run` reads
    // it once the run has finished.
    auto result = std::make_shared<std::optional<bool>>();
    auto run = [](F body, std::shared_ptr<std::optional<bool>> result) -> Task<void> {
        *result = co_await body();
    };
    // `until_cut_off` answers true when the tracker's signal cut the run off; in that case nullopt
    // is returned whatever the run stored.
    bool cut = co_await foundation::shutdown::until_cut_off(tracker.signal(), fresh_locals(), run(body, result));
    if (cut) co_return std::nullopt;
    co_return *result;
}

struct Case {
    const char* name;
    std::chrono::nanoseconds outer;
    std::chrono::nanoseconds inner;  // zero: no inner `within`
    // The work waits until cancelled, or ends at once.
    bool waits;                      // the work waits until cancelled, or ends at once
    // The answer the outer `within` is expected to give.
    bool in_time;
};

TEST(WithinRun, CutsTheWorkAndTheTaskGoesOn) {
    // Trace of the last case: the outer 1ms limit cuts the work while it awaits the inner 1h
    // `within`, which then cancels `forever`. So `cancelled` is true and the outer answer is
    // false.
    const Case cases[] = {
        {"ends in time", 1h, 0ns, false, true},
        {"time runs out", 1ms, 0ns, true, false},
        {"inner time runs out, outer goes on", 1h, 1ms, true, true},
        {"outer time runs out through an inner one", 1ms, 1h, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tracker tracker;
        auto body = [c]() -> Task<bool> {
            auto track = std::make_shared<SpawnedTrack>();
            auto id = current_task_id();
            auto work = [](Case c, std::shared_ptr<SpawnedTrack> track) -> Task<void> {
                // Without an inner limit, `waits` picks between `forever` and `quick`.
                if (c.inner == 0ns && c.waits) co_await forever(track);
                if (c.inner == 0ns && !c.waits) co_await quick(track);
                if (c.inner == 0ns) co_return;
                bool inner = co_await within(c.inner, forever(track));
                // If the inner `within` answered true, `forever` would have ended; throwing makes
                // such a case fail instead of passing silently.
                if (inner) throw std::logic_error("the inner work never ends");
            };
            bool in_time = co_await within(c.outer, work(c, track));
            // Even through a nested `within`, the work ran inside the task that the run spawned.
            EXPECT_EQ(track->task_id, id);
            // Only `quick` avoids cancellation, and that matches the single case whose `waits` is
            // false.
            EXPECT_EQ(track->cancelled, c.waits);
            // The rest of the task awaits as if nothing had been cancelled.
            co_await sleep_for(0ms);
            Notify notify;
            // The notification is signalled before it is awaited.
            notify.notify_one();
            co_await notify.notified();
            co_return in_time;
        };
        // None of these cases moves the tracker, so the run is never cut off and always yields
        // `c.in_time`.
        EXPECT_EQ(testkit::run(in_run(tracker, body)), std::optional<bool>(c.in_time));
    }
}

TEST(WithinRun, RethrowsWhatTheWorkThrewInTime) {
    Tracker tracker;
    auto body = []() -> Task<bool> {
        auto fails = []() -> Task<void> {
            co_await sleep_for(0ms);
            throw std::runtime_error("work failed");
        };
        co_await within(1h, fails());
        co_return true;
    };
    // The exception crosses `within`, the run and `until_cut_off` on its way to `testkit::run`.
    EXPECT_THROW(testkit::run(in_run(tracker, body)), std::runtime_error);
}

TEST(WithinRun, TheCutOffCancelsTheWorkAndEndsTheRun) {
    Tracker tracker;
    auto track = std::make_shared<SpawnedTrack>();
    auto test = [](Tracker tracker, std::shared_ptr<SpawnedTrack> track) -> Task<void> {
        auto body = [track]() -> Task<bool> {
            co_await within(1h, forever(track));
            co_return true;
        };
        auto run = spawn(in_run(tracker, body));
        while (!track->started) co_await sleep_for(0ms);
        // The cut-off stage fires the tracker's signal, which `until_cut_off` watches. That ends
        // the run, and the work it holds is cancelled.
        tracker.set_stage(Stage::cut_off);
        auto outcome = co_await run.join();
        // Index 0 of the outcome holds the task's own value; a null pointer means the run ended
        // some other way, such as by cancellation.
        auto* value = std::get_if<0>(&outcome);
        EXPECT_NE(value, nullptr) << "the run didn't end by itself";
        if (value != nullptr) {
            // nullopt is what `in_run` answers when `until_cut_off` reports the cut.
            EXPECT_EQ(*value, std::nullopt) << "the run wasn't cut off";
        }
        EXPECT_TRUE(track->cancelled);
    };
    testkit::run(test(tracker, track));
}

TEST(WithinRun, AbortingTheCallerCancelsTheWork) {
    Tracker tracker;
    auto track = std::make_shared<SpawnedTrack>();
    auto test = [](Tracker tracker, std::shared_ptr<SpawnedTrack> track) -> Task<void> {
        auto body = [track]() -> Task<bool> {
            co_await within(1h, forever(track));
            co_return true;
        };
        auto run = spawn(in_run(tracker, body));
        while (!track->started) co_await sleep_for(0ms);
        // Aborting the spawned run, instead of moving the tracker, makes the join report
        // `Cancelled` rather than a nullopt value.
        run.abort();
        auto outcome = co_await run.join();
        EXPECT_TRUE(std::holds_alternative<Cancelled>(outcome));
        EXPECT_TRUE(track->cancelled);
    };
    testkit::run(test(tracker, track));
}

}  // namespace in_run

Task<void> no_work_at_all() { co_return; }

// The work does nothing; only the 1h deadline gives the worker a reason to need a reactor.
Task<bool> no_work_within_an_hour() { co_return co_await within(1h, no_work_at_all()); }

// A worker brings up its reactor (an epoll set) with its first deadline, not at its start, so a
// run that sets none has none.
TEST(Within, AWorkerMakesItsReactorWithItsFirstDeadline) {
    // Measured first because other tests in the process may already have created epoll sets.
    const int before = testkit::epoll_count();
    Runtime runtime(RuntimeOptions{.workers = 2, .blocking_threads = 1});
    runtime.block_on(no_work_at_all());
    // A run that sets no deadline leaves the count unchanged.
    EXPECT_EQ(testkit::epoll_count(), before);
    EXPECT_TRUE(runtime.block_on(no_work_within_an_hour()));
    // Exactly one more, although the runtime has two workers.
    EXPECT_EQ(testkit::epoll_count(), before + 1);
}

}  // namespace
}  // namespace halvern::task
