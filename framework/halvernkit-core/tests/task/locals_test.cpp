/*
 * Tests TaskLocal values: a chain of values is installed with spawn_with, block_on or LocalsScope,
 * and each task must keep seeing its own values and task id across timer waits, hops to the
 * blocking pool, spawned children and nested scopes. Tally collects every check from all threads
 * and counts mismatches, and the last test confirms that plain work posted to workers and to the
 * pool after a task sees no locals.
 */
#include <halvern/task/blocking.hpp>
#include <halvern/task/locals.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/testkit/run.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace halvern::task {
namespace {

using namespace std::chrono_literals;

inline const TaskLocal<int> kNumber;
inline const TaskLocal<const std::string> kName;

struct Tally {
    std::atomic<int> checks{0};
    std::atomic<int> mismatches{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;

    // Checks that both slots and the task id match what this task installed; kName holds the
    // positive number, so a nested scope passing -number still expects the same name. The mutex
    // guards only the thread set, since the counters are atomic.
    void check(int number, std::uint64_t task_id) {
        ++checks;
        const int* seen = kNumber.try_get();
        const std::string* name = kName.try_get();
        bool ok = seen != nullptr && *seen == number && name != nullptr && *name == std::to_string(number < 0 ? -number : number) &&
                  current_task_id() == task_id;
        if (!ok) ++mismatches;
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    }
};

LocalsPtr locals_for(int number) {
    // Builds a two-link chain: kName first with no parent, then kNumber on top of it, so both are
    // visible from the returned head.
    LocalsPtr base = kName.with(nullptr, std::make_shared<const std::string>(std::to_string(number)));
    return kNumber.with(base.get(), std::make_shared<int>(number));
}

Task<int> child(std::shared_ptr<Tally> tally, int number, std::uint64_t parent_id) {
    // A child task carries a copy of its parent's values under an id of its own.
    std::uint64_t id = current_task_id();
    // Id 0 is what reads give outside tasks; a child sharing its parent's id would mean ids are
    // inherited, not fresh.
    if (id == parent_id || id == 0) ++tally->mismatches;
    tally->check(number, id);
    co_await sleep_for(100us);
    tally->check(number, id);
    co_return *kNumber.try_get();
}

Task<void> scoped(std::shared_ptr<Tally> tally, int number, std::uint64_t id) {
    tally->check(-number, id);
    co_await sleep_for(0ms);
    tally->check(-number, id);
}

Task<void> one_task(std::shared_ptr<Tally> tally, int number) {
    std::uint64_t id = current_task_id();
    for (int round = 0; round < 3; ++round) {
        tally->check(number, id);
        // Delays range from 0 to 300 microseconds (number 10 sleeps 10 % 7 * 50 = 150), so tasks
        // resume interleaved across workers.
        co_await sleep_for(std::chrono::microseconds(number % 7 * 50));
        tally->check(number, id);

        auto on_pool_thread = [tally, id, number] {
            tally->check(number, id);
            return *kNumber.try_get();
        };
        int on_pool = co_await spawn_blocking(std::move(on_pool_thread));
        if (on_pool != number) ++tally->mismatches;
        tally->check(number, id);

        Outcome<int> outcome = co_await spawn(child(tally, number, id)).join();
        if (std::get<0>(outcome) != number) ++tally->mismatches;
        tally->check(number, id);

        // A nested install shows its value inside and the outer one again after it.
        co_await scope(kNumber.with(std::make_shared<int>(-number)), scoped(tally, number, id));
        tally->check(number, id);
    }
}

Task<void> many_tasks(std::shared_ptr<Tally> tally) {
    std::vector<JoinHandle<void>> handles;
    for (int number = 1; number <= 1000; ++number) {
        // spawn_with installs each number's own chain, so 1000 tasks run at once with 1000
        // different values.
        handles.push_back(spawn_with(locals_for(number), one_task(tally, number)));
    }
    for (auto& handle : handles) {
        auto outcome = co_await handle.join();
        if (auto* panicked = std::get_if<Panicked>(&outcome)) ADD_FAILURE() << panicked->message;
    }
}

TEST(TaskLocals, EachOfManyTasksSeesOnlyItsOwnAcrossTimersPoolHopsAndSpawns) {
    auto tally = std::make_shared<Tally>();
    testkit::run(many_tasks(tally));
    EXPECT_EQ(tally->mismatches.load(), 0);
    // 1000 tasks x 3 rounds x 10 checks (children and nested scopes included).
    EXPECT_EQ(tally->checks.load(), 1000 * 3 * 10);
    EXPECT_GE(tally->threads.size(), 5u);  // the four workers and the blocking pool took part
}

TEST(TaskLocals, UnsetReadsGiveNothingOutsideTasks) {
    EXPECT_EQ(current_locals(), nullptr);
    EXPECT_EQ(current_task_id(), 0u);
    EXPECT_EQ(kNumber.try_get(), nullptr);
    EXPECT_EQ(kNumber.get_shared(), nullptr);
}

TEST(TaskLocals, SynchronousScopesNestAndRestore) {
    {
        LocalsScope outer(locals_for(1));
        EXPECT_EQ(*kNumber.try_get(), 1);
        {
            LocalsScope inner(kNumber.with(std::make_shared<int>(2)));
            EXPECT_EQ(*kNumber.try_get(), 2);
            EXPECT_EQ(*kName.try_get(), "1");  // the other slot is kept
        }
        EXPECT_EQ(*kNumber.try_get(), 1);
    }
    EXPECT_EQ(kNumber.try_get(), nullptr);
}

Task<void> idle() { co_await sleep_for(1ms); }

Task<void> use_pool_and_timer() {
    co_await spawn_blocking([] { EXPECT_EQ(*kNumber.try_get(), 5); });
    co_await idle();
}

TEST(TaskLocals, PlainWorkOnWorkersAndPoolSeesNoneAfterTasks) {
    Runtime runtime(testkit::kRunOptions);
    // This overload of block_on installs the locals for the task, and spawn_blocking carries them
    // to the pool thread, which expects 5.
    runtime.block_on(locals_for(5), use_pool_and_timer());
    std::vector<std::future<bool>> seen;
    // One plain job per worker and eight for the blocking pool, each reporting whether any locals
    // were left installed on its thread.
    for (std::size_t i = 0; i < runtime.worker_count(); ++i) {
        std::promise<bool> promise;
        seen.push_back(promise.get_future());
        boost::asio::post(runtime.next_worker(), [promise = std::move(promise)]() mutable {
            promise.set_value(current_locals() == nullptr);
        });
    }
    for (int i = 0; i < 8; ++i) {
        std::promise<bool> promise;
        seen.push_back(promise.get_future());
        boost::asio::post(runtime.blocking_pool(), [promise = std::move(promise)]() mutable {
            promise.set_value(current_locals() == nullptr);
        });
    }
    for (auto& future : seen) EXPECT_TRUE(future.get());
}

}  // namespace
}  // namespace halvern::task
