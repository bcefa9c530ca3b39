/*
 * Checks a runtime built with on_calling_thread, where tasks, spawned ones included, run on the
 * thread that called block_on and spawn_blocking work still goes to a separate pool thread. Each
 * test builds a fresh Runtime from kOnCaller, drives coroutines through block_on, and compares
 * recorded thread ids, panics, cancellations and deadlines with what the runtime's rules require.
 * The last test shows that nothing runs between two block_on calls, so a wake waits for the next
 * call, and a task still pending when the Runtime is destroyed ends as Cancelled.
 */
#include <halvern/task/blocking.hpp>
#include <halvern/task/notify.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/within.hpp>

#include <halvern/panic.hpp>

#include "support/task/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace halvern::task {
namespace {

using namespace std::chrono_literals;

// Four workers are asked for, yet the first test expects worker_count() to be 1, because the
// caller is the only worker.
constexpr RuntimeOptions kOnCaller{.workers = 4, .blocking_threads = 1, .on_calling_thread = true};

// Filled in from inside the runtime and returned by value, so the test compares it on the calling
// thread after block_on returns.
struct WhereItRan {
    std::thread::id task;
    std::thread::id spawned;
    std::thread::id after_blocking;
    std::thread::id blocking;
    std::set<pid_t> threads;  // started since the runtime was made
    Runtime* current = nullptr;
};

Task<std::thread::id> own_thread() {
    // Suspends through the timer so the id is read after a resumption, not only on the first
    // synchronous run.
    co_await sleep_for(0ms);
    co_return std::this_thread::get_id();
}

Task<WhereItRan> note_where_it_runs(std::set<pid_t> before) {
    WhereItRan seen;
    seen.task = std::this_thread::get_id();
    // Taken as the task's first step, so an empty set means constructing the runtime and entering
    // block_on started no thread.
    seen.threads = testkit::threads_started_since(before);
    seen.current = Runtime::try_current();
    seen.spawned = std::get<0>(co_await spawn(own_thread()).join());
    co_await spawn_blocking([&seen] { seen.blocking = std::this_thread::get_id(); });
    seen.after_blocking = std::this_thread::get_id();
    co_return seen;
}

TEST(CallingThreadRuntime, RunsEveryTaskOnTheCallerAndStartsNoWorkerThread) {
    const std::set<pid_t> before = testkit::thread_ids();
    Runtime runtime(kOnCaller);
    EXPECT_EQ(runtime.worker_count(), 1u);
    const WhereItRan seen = runtime.block_on(note_where_it_runs(before));
    const auto caller = std::this_thread::get_id();
    EXPECT_EQ(seen.threads, std::set<pid_t>{});
    EXPECT_EQ(seen.current, &runtime);
    EXPECT_EQ(seen.task, caller);
    EXPECT_EQ(seen.spawned, caller);
    EXPECT_NE(seen.blocking, caller);  // blocking work still goes to the pool
    EXPECT_EQ(seen.after_blocking, caller);
    EXPECT_EQ(Runtime::try_current(), nullptr);  // a worker only while it waits in `block_on`
}

Task<int> panics_on_caller() {
    co_await sleep_for(0ms);
    halvern::panic("the ledger is off by one");
    co_return 0;
}

Task<int> sleeps_an_hour() {
    co_await sleep_for(1h);
    co_return 1;
}

Task<void> waits_unnotified() {
    Notify never;
    co_await never.notified();
}

Task<std::string> panic_reaches_the_join() {
    auto outcome = co_await spawn(panics_on_caller()).join();
    auto* panicked = std::get_if<Panicked>(&outcome);
    co_return panicked != nullptr ? panicked->message : "no panic";
}

Task<std::string> abort_cancels() {
    JoinHandle<int> handle = spawn(sleeps_an_hour());
    co_await sleep_for(0ms);
    handle.abort();
    co_return std::holds_alternative<Cancelled>(co_await handle.join()) ? "cancelled" : "not cancelled";
}

Task<std::string> deadline_cuts_the_work() {
    co_return co_await within(1ms, waits_unnotified()) ? "in time" : "cut";
}

Task<std::string> blocking_failure_is_rethrown() {
    try {
        co_await spawn_blocking([] { throw std::runtime_error("disk on fire"); });
    } catch (const std::runtime_error& error) {
        co_return error.what();
    }
    co_return "nothing thrown";
}

Task<std::string> nested_block_on_panics(Runtime& runtime) {
    try {
        // This runs inside a task that block_on is already driving on this same runtime, so it has
        // to throw PanicException instead of running own_thread.
        runtime.block_on(own_thread());
    } catch (const PanicException& panic) {
        co_return panic.message();
    }
    co_return "no panic";
}

TEST(CallingThreadRuntime, KeepsTheRuntimesRules) {
    struct Case {
        const char* name;
        Task<std::string> (*run)(Runtime&);
        const char* expected;
    };
    // Captureless lambdas convert to the plain function pointer in Case; nested_block_on_panics
    // fits directly because it already takes the Runtime.
    const Case cases[] = {
        {"a panic reaches the join", [](Runtime&) { return panic_reaches_the_join(); }, "the ledger is off by one"},
        {"an abort cancels at the next await", [](Runtime&) { return abort_cancels(); }, "cancelled"},
        {"a deadline cuts the work short", [](Runtime&) { return deadline_cuts_the_work(); }, "cut"},
        {"blocking work's failure reaches the caller", [](Runtime&) { return blocking_failure_is_rethrown(); },
         "disk on fire"},
        {"block_on on the worker panics", nested_block_on_panics,
         "`Runtime::block_on` can't be called on a worker of the same runtime"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh runtime per case keeps one case's leftover tasks or panics out of the next.
        Runtime runtime(kOnCaller);
        EXPECT_EQ(runtime.block_on(c.run(runtime)), c.expected);
    }
}

TEST(CallingThreadRuntime, BlockOnRethrowsWhatTheTaskThrew) {
    Runtime runtime(kOnCaller);
    // The panic raised inside the task comes out of block_on as PanicException, not as an outcome
    // value.
    EXPECT_THROW(runtime.block_on(panics_on_caller()), PanicException);
}

Task<int> waits_for(std::shared_ptr<Notify> notify) {
    co_await notify->notified();
    co_return 5;
}

template <class T>
Task<JoinHandle<T>> handed_over(Task<T> task) {
    // Returns the handle without awaiting it, so the spawned task is still pending when the
    // enclosing block_on returns.
    co_return spawn(std::move(task));
}

// Between two `block_on`s nothing runs; a wake sent meanwhile is kept for the next, and what is
// still pending when the runtime goes is destroyed with it.
TEST(CallingThreadRuntime, PendingTasksGoOnInTheNextBlockOnOrEndWithTheRuntime) {
    auto notify = std::make_shared<Notify>();
    JoinHandle<int> woken;
    JoinHandle<int> left;
    {
        Runtime runtime(kOnCaller);
        woken = runtime.block_on(handed_over(waits_for(notify)));
        left = runtime.block_on(handed_over(sleeps_an_hour()));
        // The woken task is queued but cannot run until the next block_on, so is_finished stays
        // false.
        notify->notify_one();
        EXPECT_FALSE(woken.is_finished());
        EXPECT_EQ(std::get<0>(runtime.block_on(woken.join())), 5);
        EXPECT_FALSE(left.is_finished());
    }
    // Destroying the runtime ended the hour-long sleeper, and its handle, joined on another
    // runtime, reports Cancelled.
    EXPECT_TRUE(left.is_finished());
    Runtime other(kOnCaller);
    EXPECT_TRUE(std::holds_alternative<Cancelled>(other.block_on(left.join())));
}

}  // namespace
}  // namespace halvern::task
