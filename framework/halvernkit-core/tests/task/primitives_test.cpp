/*
 * Tests the task synchronisation primitives one by one: Watch, Notify, Semaphore, AsyncMutex,
 * OnceCell and the oneshot channel, and then a Notify waiter that outlives its runtime. Most tests
 * run a coroutine with testkit::run, spawn helper tasks that wait on the primitive, use short
 * sleeps or executor hops so those tasks reach their wait, and then check the values, counts or
 * flags they left behind.
 */
#include <halvern/task/async_mutex.hpp>
#include <halvern/task/notify.hpp>
#include <halvern/task/once_cell.hpp>
#include <halvern/task/oneshot.hpp>
#include <halvern/task/semaphore.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/watch.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/testkit/run.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace halvern::task {
namespace {

using namespace std::chrono_literals;

Task<int> wait_at_least(Watch<int> watch, int least) {
    // wait_for returns the value that satisfied the predicate, at once if the current value
    // already does.
    co_return co_await watch.wait_for([least](int value) { return value >= least; });
}

Task<void> watch_wakes_on_change() {
    Watch<int> watch(0);
    auto waiter = spawn(wait_at_least(watch, 3));
    for (int value = 1; value <= 3; ++value) {
        co_await sleep_for(0ms);
        watch.set(value);
    }
    EXPECT_EQ(std::get<0>(co_await waiter.join()), 3);
    // version counts the sets, so three calls to set give 3.
    EXPECT_EQ(watch.version(), 3u);
    EXPECT_EQ(co_await wait_at_least(watch, 2), 3);  // already true: no wait
    // changed waits for a version past the one given and yields the value then held, here 7.
    auto changed = spawn(watch.changed(watch.version()));
    co_await sleep_for(0ms);
    watch.set(7);
    EXPECT_EQ(std::get<0>(co_await changed.join()), 7);
}

TEST(Watch, WaitersSeeTheValueTheyWaitFor) { testkit::run(watch_wakes_on_change()); }

Task<void> notify_keeps_one_permit() {
    Notify notify;
    notify.notify_one();  // before anyone waits: kept
    co_await notify.notified();
    notify.notify_waiters();  // nobody waits: nothing kept
    auto waiter = spawn(notify.notified());
    co_await sleep_for(1ms);
    EXPECT_FALSE(waiter.is_finished());
    notify.notify_one();
    EXPECT_TRUE(std::holds_alternative<Unit>(co_await waiter.join()));
}

TEST(Notify, KeepsOnePermitForTheNextWaiter) { testkit::run(notify_keeps_one_permit()); }

Task<void> semaphore_deadline() {
    Semaphore semaphore(1);
    // try_acquire returns an optional permit; holding it keeps the single permit out, and
    // resetting it gives the permit back.
    auto held = semaphore.try_acquire();
    EXPECT_TRUE(held.has_value());
    EXPECT_FALSE(semaphore.try_acquire().has_value());
    auto timed_out = co_await semaphore.acquire_for(1ms);
    EXPECT_FALSE(timed_out.has_value());
    EXPECT_EQ(semaphore.available(), 0u);

    // A deadline already past still gives a permit that is there.
    held.reset();
    auto got = co_await semaphore.acquire_until(std::chrono::steady_clock::now() - 1s);
    EXPECT_TRUE(got.has_value());
    got.reset();
    EXPECT_EQ(semaphore.available(), 1u);
}

TEST(Semaphore, AcquireGivesUpAtTheDeadline) { testkit::run(semaphore_deadline()); }

Task<void> hop() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

Task<void> semaphore_without_deadline() {
    Semaphore semaphore(0);
    // A timeout of nanoseconds::max cannot be added to the clock without overflowing; the test
    // expects it to mean no deadline, so the waiter stays pending until a permit is added.
    auto waiter = spawn(semaphore.acquire_for(std::chrono::nanoseconds::max()));
    for (int i = 0; i < 10; ++i) co_await hop();  // a deadline at once would have come by now
    EXPECT_FALSE(waiter.is_finished());
    semaphore.add_permits(1);
    auto got = co_await waiter.join();
    EXPECT_TRUE(got.index() == 0 && std::get<0>(got).has_value());
}

TEST(Semaphore, ATimeoutTooLongForTheClockWaitsForAPermit) {
    Runtime runtime(RuntimeOptions{.workers = 1, .blocking_threads = 1});
    runtime.block_on(semaphore_without_deadline());
}

Task<void> hold_permit(Semaphore* semaphore, std::atomic<int>* inside, std::atomic<int>* most) {
    auto permit = co_await semaphore->acquire();
    int now = ++*inside;
    int seen = most->load();
    // Raises most to now unless another task has raised it higher; a failed exchange reloads seen,
    // and the loop ends once now is no longer above it.
    while (now > seen && !most->compare_exchange_weak(seen, now)) {
    }
    co_await sleep_for(100us);
    --*inside;
}

Task<void> semaphore_bounds() {
    Semaphore semaphore(3);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<JoinHandle<void>> tasks;
    // Fifty tasks contend for three permits, each holding one across a 100 µs sleep, so the peak
    // count inside must reach exactly 3.
    for (int i = 0; i < 50; ++i) tasks.push_back(spawn(hold_permit(&semaphore, &inside, &most)));
    for (auto& task : tasks) co_await task.join();
    EXPECT_EQ(most.load(), 3);
    EXPECT_EQ(semaphore.available(), 3u);
}

TEST(Semaphore, NeverLetsMoreInThanItHasPermits) { testkit::run(semaphore_bounds()); }

Task<void> append_locked(AsyncMutex* mutex, std::string* log, char id) {
    auto guard = co_await mutex->lock();
    log->push_back(id);
    co_await sleep_for(100us);  // held across a suspension
    log->push_back(id);
}

Task<void> mutex_excludes() {
    AsyncMutex mutex;
    std::string log;
    {
        // The guard from try_lock is released at the end of this block, before the tasks start.
        auto guard = mutex.try_lock();
        EXPECT_TRUE(guard.has_value());
        EXPECT_FALSE(mutex.try_lock().has_value());
    }
    std::vector<JoinHandle<void>> tasks;
    for (char id = 'a'; id <= 'h'; ++id) tasks.push_back(spawn(append_locked(&mutex, &log, id)));
    for (auto& task : tasks) co_await task.join();
    EXPECT_EQ(log.size(), 16u);
    // Each holder writes its letter twice around a sleep, so 8 tasks give 16 letters, and every
    // pair at even offsets matches only if holders never overlap.
    for (std::size_t i = 0; i < log.size(); i += 2) EXPECT_EQ(log[i], log[i + 1]) << log;
    EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, HoldersNeverOverlap) { testkit::run(mutex_excludes()); }

struct Maker {
    std::atomic<int> calls{0};
    bool fail_first = false;
    Task<std::string> operator()() {
        int call = ++calls;
        co_await sleep_for(200us);
        // Only the first call fails, so with fail_first one waiter sees the error and a later
        // waiter runs the maker a second time.
        if (fail_first && call == 1) throw std::runtime_error("first attempt fails");
        co_return "made";
    }
};

Task<std::string> get_value(OnceCell<std::string>* cell, Maker* maker) {
    auto make = [maker] { return (*maker)(); };
    try {
        co_return *co_await cell->get_or_init(make);
    } catch (const std::runtime_error&) {
        co_return "failed";
    }
}

Task<void> once_cell_initialises_once(bool fail_first) {
    OnceCell<std::string> cell;
    Maker maker;
    maker.fail_first = fail_first;
    std::vector<JoinHandle<std::string>> tasks;
    for (int i = 0; i < 20; ++i) tasks.push_back(spawn(get_value(&cell, &maker)));
    int failed = 0;
    for (auto& task : tasks) {
        std::string value = std::get<0>(co_await task.join());
        if (value == "failed") {
            ++failed;
        } else {
            EXPECT_EQ(value, "made");
        }
    }
    // A failure is not stored: the cell stays empty, a second caller fills it, and set on a filled
    // cell returns false.
    EXPECT_EQ(failed, fail_first ? 1 : 0);
    EXPECT_EQ(maker.calls.load(), fail_first ? 2 : 1);
    EXPECT_EQ(*cell.get(), "made");
    EXPECT_FALSE(cell.set("other"));
}

TEST(OnceCell, InitialisesOnceAndRetriesAfterAFailure) {
    testkit::run(once_cell_initialises_once(false));
    testkit::run(once_cell_initialises_once(true));
}

Task<std::optional<int>> receive(OneshotReceiver<int> receiver) { co_return co_await receiver.recv(); }

Task<void> oneshot_delivers() {
    auto [sender, receiver] = make_oneshot<int>();
    auto waiting = spawn(receive(std::move(receiver)));
    co_await sleep_for(0ms);
    // Sent from a plain thread outside the runtime, and the receiver waiting in a task still gets
    // 11.
    std::thread from_thread([sender = std::move(sender)]() mutable { EXPECT_TRUE(sender.send(11)); });
    from_thread.join();
    EXPECT_EQ(std::get<0>(co_await waiting.join()), 11);

    auto [dropped, empty] = make_oneshot<int>();
    auto nothing = spawn(receive(std::move(empty)));
    co_await sleep_for(0ms);
    { auto gone = std::move(dropped); }
    EXPECT_EQ(std::get<0>(co_await nothing.join()), std::nullopt);

    auto [orphan, receiver_gone] = make_oneshot<int>();
    { auto gone = std::move(receiver_gone); }
    // With the receiver gone, the sender reports closed and send returns false.
    EXPECT_TRUE(orphan.is_closed());
    EXPECT_FALSE(orphan.send(1));
}

TEST(Oneshot, DeliversOneValueOrTheSendersDeparture) { testkit::run(oneshot_delivers()); }

}  // namespace
}  // namespace halvern::task

namespace halvern::task {
namespace {

Task<void> wait_for(std::shared_ptr<Notify> notify) { co_await notify->notified(); }

// Parks a waiter on `notify` and returns once it is parked: with one worker, the posted
// continuation runs only after the spawned task has run up to its wait.
Task<void> park_one(std::shared_ptr<Notify> notify) {
    (void)spawn(wait_for(notify));
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

TEST(WaitList, AWakeAfterTheRuntimeHasGoneDropsTheWaiter) {
    auto notify = std::make_shared<Notify>();
    {
        Runtime runtime(RuntimeOptions{.workers = 1, .blocking_threads = 1});
        runtime.block_on(park_one(notify));
    }
    notify->notify_waiters();  // the waiter is set aside, not posted to the vanished runtime
    SUCCEED();
}

}  // namespace
}  // namespace halvern::task
