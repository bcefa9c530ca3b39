/*
 * Tests SharedOutcome, which runs one producer task and lets any number of waiters await its
 * single outcome. Producer counts runs and holds the producer at release until the test notifies
 * it. Each waiter gets its own copy of the outcome, and the tests compare the raw pointer inside
 * the shared_ptr to show that all copies hold the same object.
 */
#include <halvern/task/notify.hpp>
#include <halvern/task/race.hpp>
#include <halvern/task/shared_outcome.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace halvern::task {
namespace {

using namespace std::chrono_literals;

struct Producer {
    std::atomic<int> runs{0};
    std::atomic<bool> finished{false};
    Notify release;
};

Task<std::shared_ptr<int>> produce(std::shared_ptr<Producer> producer) {
    ++producer->runs;
    co_await producer->release.notified();
    producer->finished = true;
    co_return std::make_shared<int>(99);
}

Task<const int*> wait_copy(SharedOutcome<std::shared_ptr<int>> shared) {
    auto outcome = co_await shared.wait();
    // Returns the raw pointer so callers can check that every waiter got the same object.
    co_return std::get<0>(outcome).get();
}

Task<void> many_waiters() {
    auto producer = std::make_shared<Producer>();
    auto shared = SharedOutcome<std::shared_ptr<int>>::spawn(produce(producer));
    std::vector<JoinHandle<const int*>> waiters;
    for (int i = 0; i < 100; ++i) waiters.push_back(spawn(wait_copy(shared)));
    // Gives the hundred waiters time to park before the producer is released.
    co_await sleep_for(1ms);
    producer->release.notify_one();
    const int* first = nullptr;
    for (auto& waiter : waiters) {
        const int* seen = std::get<0>(co_await waiter.join());
        if (first == nullptr) first = seen;
        EXPECT_EQ(seen, first);  // the very same value, not one made per waiter
    }
    EXPECT_EQ(*first, 99);
    EXPECT_EQ(producer->runs.load(), 1);
}

TEST(SharedOutcome, HundredWaitersShareOneProducerRun) { testkit::run(many_waiters()); }

Task<void> waiters_go() {
    auto producer = std::make_shared<Producer>();
    auto shared = SharedOutcome<std::shared_ptr<int>>::spawn(produce(producer));
    // Waiters that stop waiting (a lost race, an abort) leave the producer running.
    auto lost = co_await race(sleep_for(0ms), wait_copy(shared));
    EXPECT_EQ(lost.index(), 0u);
    auto aborted = spawn(wait_copy(shared));
    co_await sleep_for(1ms);
    aborted.abort();
    EXPECT_TRUE(std::holds_alternative<Cancelled>(co_await aborted.join()));
    // Neither the lost race nor the abort stopped the producer, which is still waiting on release.
    EXPECT_FALSE(shared.is_finished());

    producer->release.notify_one();
    auto outcome = co_await shared.wait();
    EXPECT_EQ(*std::get<0>(outcome), 99);
    EXPECT_TRUE(producer->finished.load());
    EXPECT_TRUE(shared.try_get().has_value());
}

TEST(SharedOutcome, ProducerKeepsRunningWhenWaitersGo) { testkit::run(waiters_go()); }

Task<int> panics_after_a_wait() {
    co_await sleep_for(0ms);
    // Throws a value that is not a standard exception; the test expects every waiter to see it as
    // Panicked with the message "it panicked".
    throw 1;
}

Task<void> panicked_for_all() {
    auto shared = SharedOutcome<int>::spawn(panics_after_a_wait());
    // Three successive waits all get the same panicked outcome.
    for (int i = 0; i < 3; ++i) {
        auto outcome = co_await shared.wait();
        auto* panicked = std::get_if<Panicked>(&outcome);
        EXPECT_NE(panicked, nullptr);
        if (panicked != nullptr) {
            EXPECT_EQ(panicked->message, "it panicked");
        }
    }
}

TEST(SharedOutcome, EveryWaiterSeesThePanic) { testkit::run(panicked_for_all()); }

}  // namespace
}  // namespace halvern::task
