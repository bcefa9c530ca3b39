#include <halvern/task/notify.hpp>
#include <halvern/task/oneshot.hpp>
#include <halvern/task/race.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/watch.hpp>
#include <halvern/testkit/run.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace halvern::task {
namespace {

using namespace std::chrono_literals;

Task<int> ready(int value) { co_return value; }

// Finishes after `hops` trips through its executor's queue.
Task<int> after_hops(int hops, int value) {
    for (int i = 0; i < hops; ++i) co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    co_return value;
}

Task<int> after_set(Watch<int> watch, int value) {
    co_await watch.wait_for([](int seen) { return seen > 0; });
    co_return value;
}

Task<void> set_later(Watch<int> watch) {
    co_await sleep_for(0ms);
    watch.set(1);
}

Task<int> both_ready_races() {
    int first_won = 0;
    for (int i = 0; i < 1000; ++i) {
        auto result = co_await race(ready(1), ready(2));
        if (result.index() == 0 && std::get<0>(result) == 1) ++first_won;
    }
    // Both woken by one change, from another worker, so both are ready when the caller resumes.
    for (int i = 0; i < 1000; ++i) {
        Watch<int> watch(0);
        auto waker = spawn(set_later(watch));
        auto result = co_await race(after_set(watch, 1), after_set(watch, 2));
        co_await waker.join();
        if (result.index() == 0) ++first_won;
    }
    // The second branch finishes first, the first one just after, before the caller runs again:
    // the first still wins, although a race going by order of completion would pick the second.
    for (int i = 0; i < 1000; ++i) {
        auto result = co_await race(after_hops(2, 1), ready(2));
        if (result.index() == 0) ++first_won;
    }
    co_return first_won;
}

TEST(Race, FirstBranchWinsWhenBothAreReady) { EXPECT_EQ(testkit::run(both_ready_races()), 3000); }

struct Track {
    std::atomic<bool> started{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
};

Task<int> pending(std::shared_ptr<Track> track) {
    track->started = true;
    try {
        co_await sleep_for(1h);
    } catch (const boost::system::system_error&) {
        track->cancelled = true;
        track->finished = true;
        throw;
    }
    track->finished = true;
    co_return 0;
}

Task<void> loser_is_gone() {
    auto track = std::make_shared<Track>();
    auto result = co_await race(pending(track), ready(5));
    EXPECT_EQ(result.index(), 1u);
    EXPECT_EQ(std::get<1>(result), 5);
    // The loser was cancelled and has ended before the race returned.
    EXPECT_TRUE(track->started);
    EXPECT_TRUE(track->cancelled);
    EXPECT_TRUE(track->finished);
}

TEST(Race, CancelsTheLoserAndWaitsForIt) { testkit::run(loser_is_gone()); }

Task<int> fails() {
    co_await sleep_for(0ms);
    throw std::runtime_error("branch failed");
}

Task<void> winner_throws() {
    auto track = std::make_shared<Track>();
    EXPECT_THROW((co_await race(fails(), pending(track))), std::runtime_error);
    EXPECT_TRUE(track->cancelled);
}

TEST(Race, RethrowsWhatTheWinnerThrew) { testkit::run(winner_throws()); }

Task<void> race_two_pending(std::shared_ptr<Track> a, std::shared_ptr<Track> b) {
    co_await race(pending(a), pending(b));
}

Task<void> cancel_racer() {
    auto a = std::make_shared<Track>();
    auto b = std::make_shared<Track>();
    JoinHandle<void> handle = spawn(race_two_pending(a, b));
    while (!(a->started && b->started)) co_await sleep_for(0ms);
    handle.abort();
    auto outcome = co_await handle.join();
    EXPECT_TRUE(std::holds_alternative<Cancelled>(outcome));
    EXPECT_TRUE(a->cancelled);
    EXPECT_TRUE(b->cancelled);
}

TEST(Race, AbortingTheCallerCancelsBothBranches) { testkit::run(cancel_racer()); }

// On a runtime of one worker, so that the hand-over below is queued before anything else runs.
template <class T>
T run_on_one_worker(Task<T> task) {
    Runtime runtime(RuntimeOptions{.workers = 1, .blocking_threads = 1});
    return runtime.block_on(std::move(task));
}

Task<void> one_hop() { co_await after_hops(1, 0); }

// A first branch that hands the second what it waits for and then ends: the second is woken
// first, and loses.
Task<void> notify_then_end(Notify* notify) {
    co_await one_hop();
    notify->notify_one();
}

Task<bool> has_permit(Notify* notify) {
    auto probe = co_await race(notify->notified(), ready(0));
    co_return probe.index() == 0;
}

Task<void> notification_kept() {
    Notify notify;
    auto result = co_await race(notify_then_end(&notify), notify.notified());
    EXPECT_EQ(result.index(), 0u);
    EXPECT_TRUE(co_await has_permit(&notify));
}

Task<void> send_then_end(OneshotSender<int> sender) {
    co_await one_hop();
    EXPECT_TRUE(sender.send(7));
}

Task<void> value_kept() {
    auto [sender, receiver] = make_oneshot<int>();
    auto result = co_await race(send_then_end(std::move(sender)), receiver.recv());
    EXPECT_EQ(result.index(), 0u);
    EXPECT_EQ(co_await receiver.recv(), 7);
}

Task<int> wait_then_give(Notify* go) {
    co_await go->notified();
    co_return 11;
}

Task<void> finish_then_end(Notify* go, const JoinHandle<int>* handle) {
    go->notify_one();
    while (!handle->is_finished()) co_await one_hop();
}

Task<void> outcome_kept() {
    Notify go;
    JoinHandle<int> handle = spawn(wait_then_give(&go));
    auto result = co_await race(finish_then_end(&go, &handle), handle.join());
    EXPECT_EQ(result.index(), 0u);
    EXPECT_TRUE(handle.valid());
    if (handle.valid()) {
        EXPECT_EQ(std::get<0>(co_await handle.join()), 11);
    }
}

// The second branch takes a permit there already, and the first ends right after, before the
// caller runs again: the permit is not taken only to be dropped.
Task<void> taker_finishing_first() {
    Notify notify;
    notify.notify_one();
    auto result = co_await race(after_hops(2, 1), notify.notified());
    EXPECT_TRUE(result.index() == 1 || co_await has_permit(&notify));
}

TEST(Race, ALoserGivesBackWhatItWasHanded) {
    run_on_one_worker(notification_kept());
    run_on_one_worker(value_kept());
    run_on_one_worker(outcome_kept());
    run_on_one_worker(taker_finishing_first());
}

}  // namespace
}  // namespace halvern::task
