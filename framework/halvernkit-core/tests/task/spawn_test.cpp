#include <halvern/task/blocking.hpp>
#include <halvern/task/race.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/testkit/run.hpp>

#include "support/task/process.hpp"

#include <halvern/panic.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace halvern::task {
namespace {

using namespace std::chrono_literals;

Task<int> panics_with_text() {
    co_await sleep_for(0ms);
    halvern::panic("the ledger is off by one");
    co_return 0;
}

Task<int> throws_exception() {
    co_await sleep_for(0ms);
    throw std::runtime_error("disk on fire");
}

Task<int> throws_without_text() {
    co_await sleep_for(0ms);
    throw 42;
}

template <class T>
Task<Outcome<T>> outcome_of(Task<T> task) {
    co_return co_await spawn(std::move(task)).join();
}

TEST(JoinHandle, ReportsPanicsWithTheirText) {
    struct Case {
        const char* name;
        Task<int> (*task)();
        const char* message;
    };
    const Case cases[] = {
        {"panic", panics_with_text, "the ledger is off by one"},
        {"exception", throws_exception, "disk on fire"},
        {"payload without text", throws_without_text, "it panicked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome<int> outcome = testkit::run(outcome_of(c.task()));
        auto* panicked = std::get_if<Panicked>(&outcome);
        ASSERT_NE(panicked, nullptr);
        EXPECT_EQ(panicked->message, c.message);
        EXPECT_TRUE(panicked->payload);
    }
}

Task<int> forty_two() {
    co_await sleep_for(0ms);
    co_return 42;
}

Task<void> nothing() { co_return; }

TEST(JoinHandle, GivesTheValue) {
    EXPECT_EQ(std::get<0>(testkit::run(outcome_of(forty_two()))), 42);
    EXPECT_TRUE(std::holds_alternative<Unit>(testkit::run(outcome_of(nothing()))));
}

Task<int> sleeps_long() {
    co_await sleep_for(1h);
    co_return 1;
}

Task<int> abort_sleepers() {
    // Aborted at once, mostly before they first run on their (other) worker.
    int cancelled = 0;
    for (int i = 0; i < 100; ++i) {
        JoinHandle<int> handle = spawn(sleeps_long());
        handle.abort();
        cancelled += std::holds_alternative<Cancelled>(co_await handle.join()) ? 1 : 0;
    }
    co_return cancelled;
}

TEST(JoinHandle, AbortCancelsAtTheNextAwait) { EXPECT_EQ(testkit::run(abort_sleepers()), 100); }

Task<int> ignores_cancellation() {
    try {
        co_await sleep_for(1h);
    } catch (const boost::system::system_error&) {
    }
    co_return 7;  // a task that catches the cancellation and finishes keeps its value
}

Task<Outcome<int>> abort_after_finish() {
    JoinHandle<int> handle = spawn(forty_two());
    while (!handle.is_finished()) co_await sleep_for(0ms);
    handle.abort();
    co_return co_await handle.join();
}

Task<Outcome<int>> abort_catching() {
    JoinHandle<int> handle = spawn(ignores_cancellation());
    co_await sleep_for(1ms);
    handle.abort();
    co_return co_await handle.join();
}

TEST(JoinHandle, AbortDoesNotOverrideAnOutcome) {
    EXPECT_EQ(std::get<0>(testkit::run(abort_after_finish())), 42);
    EXPECT_EQ(std::get<0>(testkit::run(abort_catching())), 7);
}

Task<void> join_cancelled_then_abort() {
    JoinHandle<int> handle = spawn(sleeps_long());
    // The join loses the race and is cancelled: the handle still has its task.
    auto raced = co_await race(handle.join(), nothing());
    EXPECT_EQ(raced.index(), 1u);
    EXPECT_TRUE(handle.valid());
    handle.abort();
    EXPECT_TRUE(std::holds_alternative<Cancelled>(co_await handle.join()));
    EXPECT_FALSE(handle.valid());
}

TEST(JoinHandle, ACancelledJoinLeavesTheHandleAbleToAbortAndJoin) { testkit::run(join_cancelled_then_abort()); }

TEST(JoinHandle, TaskDroppedWithTheRuntimeEndsCancelled) {
    JoinHandle<int> handle;
    {
        Runtime runtime(testkit::kRunOptions);
        handle = spawn_on(runtime, nullptr, sleeps_long());
    }
    EXPECT_TRUE(handle.is_finished());
    Runtime other(testkit::kRunOptions);
    EXPECT_TRUE(std::holds_alternative<Cancelled>(other.block_on(handle.join())));
}

Task<std::uint64_t> own_id() { co_return current_task_id(); }

Task<void> check_ids() {
    std::uint64_t parent = current_task_id();
    EXPECT_NE(parent, 0u);
    JoinHandle<std::uint64_t> handle = spawn(own_id());
    std::uint64_t expected = handle.task_id();
    Outcome<std::uint64_t> outcome = co_await handle.join();
    EXPECT_EQ(std::get<0>(outcome), expected);
    EXPECT_NE(expected, parent);
    EXPECT_EQ(current_task_id(), parent);
}

TEST(JoinHandle, EachTaskHasItsOwnId) { testkit::run(check_ids()); }

Task<Runtime*> current_runtime() { co_return Runtime::try_current(); }

TEST(Runtime, IsCurrentOnItsThreadsOnly) {
    auto none = Runtime::current();
    ASSERT_FALSE(none);
    EXPECT_EQ(fmt::format("{}", none.error()), "no runtime is running on this thread");
    Runtime runtime(testkit::kRunOptions);
    EXPECT_EQ(runtime.block_on(current_runtime()), &runtime);
}

TEST(Runtime, SpawnOutsideTheRuntimePanics) {
    try {
        spawn(nothing());
        FAIL() << "no panic";
    } catch (const PanicException& panic) {
        EXPECT_EQ(panic.message(),
                  "`halvern::task::spawn()` needs the async runtime: no runtime is running on this thread");
    }
}

TEST(Runtime, BlockOnRethrowsWhatTheTaskThrew) {
    EXPECT_THROW(testkit::run(throws_exception()), std::runtime_error);
}

// Blocking work that signals its start and then waits for its release.
struct HeldWork {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
};

Task<void> held_blocking(std::shared_ptr<HeldWork> held) {
    auto work = [held] {
        held->started.set_value();
        held->released.wait();
        held->finished.store(true);
    };
    co_await spawn_blocking(std::move(work));
}

// Blocking calls that each wait until all of them have started: only a pool that runs as many
// calls at once as it has threads lets them meet. Past the deadline nobody waits any more, so a
// pool that runs fewer fails the test instead of hanging it.
class Meeting {
public:
    Meeting(std::size_t calls, std::chrono::steady_clock::time_point deadline) : calls_(calls), deadline_(deadline) {}

    // False when the deadline came before the last call.
    bool arrive_and_wait() {
        std::unique_lock lock(mutex_);
        if (++arrived_ == calls_) all_arrived_.notify_all();
        return all_arrived_.wait_until(lock, deadline_, [this] { return arrived_ == calls_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_arrived_;
    const std::size_t calls_;
    std::size_t arrived_ = 0;
    const std::chrono::steady_clock::time_point deadline_;
};

// Far more than a meeting ever takes: it only bounds a test whose calls can't all meet.
constexpr auto kMeetingDeadline = 60s;

struct Met {
    bool all_arrived = false;
    pid_t thread = 0;
};

Task<Met> meet_on_pool(std::shared_ptr<Meeting> meeting) {
    auto work = [meeting] { return Met{meeting->arrive_and_wait(), ::gettid()}; };
    co_return co_await spawn_blocking(std::move(work));
}

// Rounds of `calls` meeting calls, one after another, so that each finds the threads just back
// from the last; the threads they ran on.
Task<std::set<pid_t>> rounds_of_meeting_calls(std::size_t calls, int rounds) {
    const auto deadline = std::chrono::steady_clock::now() + kMeetingDeadline;
    std::set<pid_t> threads;
    for (int round = 0; round < rounds; ++round) {
        auto meeting = std::make_shared<Meeting>(calls, deadline);
        std::vector<JoinHandle<Met>> handles;
        for (std::size_t i = 0; i < calls; ++i) handles.push_back(spawn(meet_on_pool(meeting)));
        std::size_t alone = 0;
        for (auto& handle : handles) {
            auto outcome = co_await handle.join();
            const Met& met = std::get<0>(outcome);
            if (!met.all_arrived) ++alone;
            threads.insert(met.thread);
        }
        EXPECT_EQ(alone, 0u) << "calls that waited in vain for the others in round " << round;
        if (alone != 0) break;
    }
    co_return threads;
}

TEST(Runtime, TheBlockingPoolRunsAsManyCallsAtOnceAsItHasThreads) {
    Runtime runtime(RuntimeOptions{.workers = 2, .blocking_threads = 6});
    EXPECT_EQ(runtime.block_on(rounds_of_meeting_calls(6, 20)).size(), 6u);
}

// bcrypt runs on the pool: by default it takes a CPU-bound call per core and as many again.
TEST(Runtime, TheDefaultBlockingPoolHasTwoThreadsPerCoreAndAtLeastSixteen) {
    Runtime runtime;
    const std::size_t expected = std::max<std::size_t>(16, 2 * std::size_t{std::thread::hardware_concurrency()});
    EXPECT_EQ(runtime.block_on(rounds_of_meeting_calls(expected, 3)).size(), expected);
}

Task<void> one_blocking_call() {
    co_await spawn_blocking([] {});
}

// Threads are told apart from the runtime's start on: a sanitizer may start a thread of its own
// with the first.
TEST(Runtime, StartsTheBlockingPoolWithTheFirstBlockingCall) {
    Runtime runtime(RuntimeOptions{.workers = 2, .blocking_threads = 3});
    const std::set<pid_t> before = testkit::thread_ids();
    runtime.block_on(one_blocking_call());
    const std::set<pid_t> started = testkit::threads_started_since(before);
    EXPECT_EQ(started.size(), 3u);
    // Those are the pool's threads, and later calls start no more.
    EXPECT_EQ(runtime.block_on(rounds_of_meeting_calls(3, 1)), started);
    EXPECT_EQ(testkit::threads_started_since(before), started);
}

TEST(Runtime, ShutDownWaitsForBlockingWorkWithinTheGrace) {
    auto held = std::make_shared<HeldWork>();
    auto runtime = std::make_unique<Runtime>(testkit::kRunOptions);
    JoinHandle<void> handle = spawn_on(*runtime, nullptr, held_blocking(held));
    held->started.get_future().wait();
    held->release.set_value();
    Runtime::shut_down(std::move(runtime), 60s);
    EXPECT_TRUE(held->finished.load());
}

TEST(Runtime, ShutDownAbandonsBlockingWorkThatOutlastsTheGrace) {
    auto held = std::make_shared<HeldWork>();
    auto runtime = std::make_unique<Runtime>(testkit::kRunOptions);
    JoinHandle<void> handle = spawn_on(*runtime, nullptr, held_blocking(held));
    held->started.get_future().wait();
    Runtime::shut_down(std::move(runtime), 1ms);
    EXPECT_FALSE(held->finished.load());
    EXPECT_FALSE(handle.is_finished());
    held->release.set_value();  // the abandoned thread ends on its own
}

}  // namespace
}  // namespace halvern::task
