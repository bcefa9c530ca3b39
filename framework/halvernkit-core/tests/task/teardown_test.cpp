/*
 * Checks what destroying a runtime does to the tasks it still holds. Most tests spawn a task with
 * spawn_on, wait on a promise the task sets just before its await, then let the Runtime leave
 * scope. They then check that the task's frame was freed, that its JoinHandle reports finished and
 * joins as Cancelled on another runtime, and that shared primitives (semaphore, notify, once cell)
 * stay usable by other runtimes or threads afterwards.
 */
#include <halvern/task/blocking.hpp>
#include <halvern/task/notify.hpp>
#include <halvern/task/once_cell.hpp>
#include <halvern/task/oneshot.hpp>
#include <halvern/task/race.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/task/semaphore.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/watch.hpp>
#include <halvern/testkit/run.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace halvern::task {
namespace {

using namespace std::chrono_literals;

// A single worker gives spawn_parked its ordering: work posted after a spawn runs only once the
// spawned task has reached its wait.
constexpr RuntimeOptions kOneWorker{.workers = 1, .blocking_threads = 1};

// Posts the coroutine's own continuation onto its executor, so anything already queued there, such
// as a freshly spawned task, runs first.
Task<void> yield() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// A task that owns `held` and the primitive it then waits on for ever; `parking` is set just
// before it parks, so a runtime stopped after that finds it parked.
using ParkForever = Task<void> (*)(std::shared_ptr<int> held, std::shared_ptr<std::promise<void>> parking);

// The Notify is local and nobody else can reach it, so only the teardown ends this wait.
Task<void> on_notify(std::shared_ptr<int>, std::shared_ptr<std::promise<void>> parking) {
    Notify notify;
    parking->set_value();
    co_await notify.notified();
}

// With zero permits and no one to release any, acquire can never succeed.
Task<void> on_empty_semaphore(std::shared_ptr<int>, std::shared_ptr<std::promise<void>> parking) {
    Semaphore semaphore(0);
    parking->set_value();
    (void)co_await semaphore.acquire();
}

// The task holds its own sender and never sends, so the receive cannot be answered while the frame
// lives.
Task<void> on_own_oneshot(std::shared_ptr<int>, std::shared_ptr<std::promise<void>> parking) {
    auto [sender, receiver] = make_oneshot<int>();
    parking->set_value();
    (void)co_await receiver.recv();
}

// Both branches are hour-long timers, so the race parks the task on two timers at once.
Task<void> on_race_of_long_sleeps(std::shared_ptr<int>, std::shared_ptr<std::promise<void>> parking) {
    parking->set_value();
    (void)co_await race(sleep_for(1h), sleep_for(1h));
}

// Waiting for a change past the current version of a Watch nobody sets.
Task<void> on_watch_change(std::shared_ptr<int>, std::shared_ptr<std::promise<void>> parking) {
    Watch<int> watch(0);
    parking->set_value();
    (void)co_await watch.changed(watch.version());
}

TEST(Teardown, DestroysTasksParkedOnWaitListsAndFinishesTheirJoins) {
    struct Case {
        const char* name;
        ParkForever park;
    };
    const Case cases[] = {
        {"notify", on_notify},
        {"semaphore without permits", on_empty_semaphore},
        {"oneshot whose sender it holds", on_own_oneshot},
        {"race of two long sleeps", on_race_of_long_sleeps},
        {"watch change", on_watch_change},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The only strong reference is moved into the task's frame, so the weak_ptr expiring
        // proves the frame was destroyed.
        auto held = std::make_shared<int>(0);
        std::weak_ptr<int> frame = held;
        auto parking = std::make_shared<std::promise<void>>();
        JoinHandle<void> handle;
        {
            Runtime runtime(testkit::kRunOptions);
            handle = spawn_on(runtime, nullptr, c.park(std::move(held), parking));
            // Keeps the runtime alive until the task has at least reached the line before its
            // await.
            parking->get_future().wait();
        }
        EXPECT_TRUE(frame.expired());
        // Must hold before joining: the other runtime only has to collect an outcome already
        // recorded, not wait for a task that no runtime will run.
        ASSERT_TRUE(handle.is_finished());
        // A second runtime shows the finished handle can be joined from a runtime other than the
        // one that ran the task.
        Runtime other(kOneWorker);
        EXPECT_TRUE(std::holds_alternative<Cancelled>(other.block_on(handle.join())));
    }
}

// With the runtime gone, abort finds the task already finished as Cancelled and changes nothing.
TEST(Teardown, AbortAfterTheRuntimeHasGoneDoesNothing) {
    auto parking = std::make_shared<std::promise<void>>();
    JoinHandle<void> handle;
    {
        Runtime runtime(testkit::kRunOptions);
        handle = spawn_on(runtime, nullptr, on_notify(nullptr, parking));
        parking->get_future().wait();
    }
    handle.abort();
    EXPECT_TRUE(handle.is_finished());
}

// started tells the test the blocking thread is running; released lets the test decide when that
// thread may return.
Task<void> wait_released(std::shared_ptr<std::promise<void>> started, std::shared_future<void> released) {
    auto work = [started, released] {
        started->set_value();
        released.wait();
    };
    co_await spawn_blocking(std::move(work));
}

// A releaser thread spins until the runtime reports it is stopping and only then lets the blocking
// work return, so the work ends while the destructor is waiting for it.
TEST(Teardown, FinishesATaskAwaitingBlockingWorkThatEndsDuringTheShutdown) {
    auto started = std::make_shared<std::promise<void>>();
    std::promise<void> release;
    auto runtime = std::make_unique<Runtime>(testkit::kRunOptions);
    JoinHandle<void> handle = spawn_on(*runtime, nullptr, wait_released(started, release.get_future().share()));
    // Shutdown must find the blocking call already running on the pool.
    started->get_future().wait();
    // The blocking work ends once the shutdown has begun, which waits for it.
    std::thread releaser([stopping = runtime.get(), &release] {
        while (!stopping->is_stopping()) std::this_thread::yield();
        release.set_value();
    });
    // Destroying the runtime runs the shutdown; it returns only after the releaser has let the
    // blocking work end.
    runtime.reset();
    releaser.join();
    EXPECT_TRUE(handle.is_finished());
}

// Parks `task` on `runtime` (one worker) and returns once it waits: the posted continuation runs
// only after the spawned task has run up to its wait.
template <class T>
Task<JoinHandle<T>> spawn_parked(Task<T> task) {
    // The spawned task is queued on the one worker ahead of the posted continuation.
    auto handle = spawn(std::move(task));
    co_await yield();
    // By now the task has run up to its wait, so the caller gets a handle to a parked task.
    co_return handle;
}

Task<void> hold_permit_for_ever(Semaphore* semaphore, std::shared_ptr<std::promise<void>> parking) {
    // With a semaphore of one permit this takes that permit and keeps it in the frame, so it is
    // returned only when the frame is destroyed.
    auto permit = semaphore->try_acquire();
    Notify never;
    parking->set_value();
    co_await never.notified();
}

// True when the joined task ended Cancelled.
Task<bool> join_cancelled(JoinHandle<void> handle) {
    co_return std::holds_alternative<Cancelled>(co_await handle.join());
}

// A semaphore shared by two runtimes: destroying one must hand the freed permit and the finished
// join to tasks waiting on the live one, and not run or drop those tasks itself.
TEST(Teardown, LeavesTheWakesOfAnotherRuntimeAlone) {
    Semaphore semaphore(1);
    Runtime live(kOneWorker);
    auto doomed = std::make_unique<Runtime>(testkit::kRunOptions);
    auto parking = std::make_shared<std::promise<void>>();
    JoinHandle<void> holder = spawn_on(*doomed, nullptr, hold_permit_for_ever(&semaphore, parking));
    parking->get_future().wait();
    // On the live runtime: one task waits for the permit, one joins the doomed runtime's task.
    JoinHandle<Semaphore::Permit> acquirer = live.block_on(spawn_parked(semaphore.acquire()));
    JoinHandle<bool> joiner = live.block_on(spawn_parked(join_cancelled(std::move(holder))));

    doomed.reset();  // drops the holder: its permit goes to the waiter, its end to the joiner
    auto acquired = live.block_on(acquirer.join());
    // Index 0 is the value, so the acquirer got a permit rather than being cancelled or panicking.
    ASSERT_EQ(acquired.index(), 0u);
    EXPECT_TRUE(std::get<0>(acquired).held());
    auto joined = live.block_on(joiner.join());
    ASSERT_EQ(joined.index(), 0u);
    EXPECT_TRUE(std::get<0>(joined));
}

// Never returns: each round waits on its own Notify, counts and wakes the other side, so the only
// way out is the runtime's teardown.
Task<void> ping_pong(Notify* mine, Notify* theirs, std::atomic<int>* rounds) {
    for (;;) {
        co_await mine->notified();
        ++*rounds;
        theirs->notify_one();
    }
}

// Two tasks wake each other without pause, a third is woken again and again by an outside thread,
// and the runtime is destroyed in the middle of all this.
TEST(Teardown, GoesWhileItsTasksAndAnotherThreadKeepWakingThem) {
    Notify ping;
    Notify pong;
    Notify outside;
    // Nobody waits on this one; the third task's wakes go nowhere.
    Notify unheard;
    std::atomic<int> rounds{0};
    std::atomic<bool> done{false};
    std::thread waker([&] {
        while (!done.load()) outside.notify_one();
    });
    JoinHandle<void> handles[3];
    {
        Runtime runtime(testkit::kRunOptions);
        handles[0] = spawn_on(runtime, nullptr, ping_pong(&ping, &pong, &rounds));
        handles[1] = spawn_on(runtime, nullptr, ping_pong(&pong, &ping, &rounds));
        handles[2] = spawn_on(runtime, nullptr, ping_pong(&outside, &unheard, &rounds));
        // Starts the ping-pong; the loop below waits for a thousand rounds so teardown begins
        // while the wakes are in full flow.
        ping.notify_one();
        while (rounds.load() < 1000) std::this_thread::yield();
    }
    // The waker keeps notifying after the runtime is gone, so notifying a Notify whose waiter was
    // destroyed is exercised too.
    done.store(true);
    waker.join();
    for (auto& handle : handles) EXPECT_TRUE(handle.is_finished());
}

// An initialiser that signals it has begun and then sleeps an hour, so teardown always catches it
// mid-initialisation.
struct Init {
    std::shared_ptr<std::promise<void>> started;
    Task<int> operator()() const {
        started->set_value();
        co_await sleep_for(1h);
        co_return 1;
    }
};

Task<void> get_or_init_hanging(OnceCell<int>* cell, Init init) { (void)co_await cell->get_or_init(init); }

TEST(Teardown, AnInitialiserDroppedWithItsRuntimeFreesTheOnceCell) {
    OnceCell<int> cell;
    auto started = std::make_shared<std::promise<void>>();
    {
        Runtime runtime(testkit::kRunOptions);
        (void)spawn_on(runtime, nullptr, get_or_init_hanging(&cell, Init{started}));
        started->get_future().wait();
    }
    // set succeeding shows the cell is no longer held by the dropped initialiser.
    EXPECT_TRUE(cell.set(5));
    EXPECT_EQ(*cell.get(), 5);
}

}  // namespace
}  // namespace halvern::task
