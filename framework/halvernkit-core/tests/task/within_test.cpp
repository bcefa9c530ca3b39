#include <halvern/task/locals.hpp>
#include <halvern/task/notify.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/within.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace halvern::task {
namespace {

using namespace std::chrono_literals;

// A spawned task runs on another worker than the test's, which polls `started`.
struct Track {
    std::atomic<bool> started = false;
    bool ended = false;
    bool cancelled = false;
    std::uint64_t task_id = 0;
};

// Waits on a Notify that nobody signals: it only ends by being cancelled.
Task<void> forever(std::shared_ptr<Track> track) {
    track->task_id = current_task_id();
    track->started = true;
    Notify never;
    try {
        co_await never.notified();
    } catch (...) {
        track->cancelled = true;
        throw;
    }
    track->ended = true;
}

Task<void> quick(std::shared_ptr<Track> track) {
    track->task_id = current_task_id();
    co_await sleep_for(0ms);
    track->ended = true;
}

TEST(Within, WorkThatEndsInTimeRunsInTheCallersTask) {
    auto body = []() -> Task<bool> {
        auto track = std::make_shared<Track>();
        bool in_time = co_await within(1h, quick(track));
        co_return in_time && track->ended && track->task_id == current_task_id();
    };
    EXPECT_TRUE(testkit::run(body()));
}

TEST(Within, WorkStillWaitingWhenTheTimeRunsOutIsCancelledAndAwaited) {
    auto body = []() -> Task<bool> {
        auto track = std::make_shared<Track>();
        bool in_time = co_await within(1ms, forever(track));
        co_return !in_time && track->started && track->cancelled && !track->ended;
    };
    EXPECT_TRUE(testkit::run(body()));
}

TEST(Within, RethrowsWhatTheWorkThrewInTime) {
    auto fails = []() -> Task<void> {
        co_await sleep_for(0ms);
        throw std::runtime_error("work failed");
    };
    EXPECT_THROW(testkit::run(within(1h, fails())), std::runtime_error);
}

TEST(Within, AbortingTheCallerCancelsTheWork) {
    auto body = []() -> Task<bool> {
        auto track = std::make_shared<Track>();
        auto handle = spawn(within(1h, forever(track)));
        while (!track->started) co_await sleep_for(0ms);
        handle.abort();
        auto outcome = co_await handle.join();
        co_return std::holds_alternative<Cancelled>(outcome) && track->cancelled;
    };
    EXPECT_TRUE(testkit::run(body()));
}

}  // namespace
}  // namespace halvern::task
