/*
 * Spawns 50 request tasks, each wrapped by `instrument` in its own "request" span. Each task logs
 * across several sleeps and from a spawned child, then the test checks that every event inside a
 * request carries only that request's span. A final event logged after all the joins carries no
 * span.
 */
#include <halvern/task/blocking.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/trace/capture.hpp>
#include <halvern/trace/instrument.hpp>
#include <halvern/trace/subscriber.hpp>

#include <gtest/gtest.h>

#include <chrono>

namespace halvern::trace {
namespace {

using namespace std::chrono_literals;

task::Task<int> child_work() {
    co_await task::sleep_for(1ms);
    // The test expects this event, logged in a task spawned from an instrumented one, to carry the
    // parent's request span.
    message(Level::info, "t", "child");
    co_return 1;
}

task::Task<int> request_work(int index) {
    for (int round = 0; round < 3; ++round) {
        co_await task::sleep_for(1ms);
        message(Level::info, "t", "step", {{"index", index}});
    }
    auto handle = task::spawn(child_work());
    co_await handle.join();
    co_return index;
}

task::Task<void> many_requests() {
    std::vector<task::JoinHandle<int>> handles;
    for (int i = 0; i < 50; ++i) {
        // An empty `Span()` as the parent, so each request span stands alone instead of nesting in
        // another.
        Span span = span_with_parent(Span(), Level::info, "halvern::request", "request", {{"id", i}});
        handles.push_back(task::spawn(instrument(span, request_work(i))));
    }
    for (auto& handle : handles) co_await handle.join();
    message(Level::info, "t", "outside");
}

TEST(Instrument, EachTaskSeesItsOwnSpanAcrossAwaitsAndInChildren) {
    fakes::Capture capture;
    testkit::run(many_requests());
    auto events = capture.events("t");
    // 50 requests times (3 steps + 1 child) gives 200, plus the one "outside" event: 201.
    ASSERT_EQ(events.size(), 50u * 4 + 1);
    for (const auto& event : events) {
        if (event.message() == "outside") {
            EXPECT_TRUE(event.spans.empty());
            continue;
        }
        ASSERT_EQ(event.spans, std::vector<std::string>{"request"});
        if (event.message() == "step") {
            // The span's `id` field equals the step's `index`, so each step saw its own request's
            // span and not another task's.
            EXPECT_EQ(event.span_fields[0][0].value, event.field("index"));
        }
    }
}

}  // namespace
}  // namespace halvern::trace
