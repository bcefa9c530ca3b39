/*
 * Tests background(), which starts work inside an application context. Failures and panics go to
 * the application's error handler, and the shutdown tracker refuses new work once stopping and
 * drops running work at cut-off. Each test builds an App whose reporter records error text, then
 * waits for the tracker to drain before reading the reports.
 */
#include <halvern/task/background.hpp>

#include <halvern/error/error.hpp>
#include <halvern/errors/error_handler.hpp>
#include <halvern/foundation/shutdown.hpp>
#include <halvern/panic.hpp>
#include <halvern/testkit/app.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace halvern::task {
namespace {

using context::Context;
using foundation::shutdown::Stage;

struct App {
    // Shared pointers let the reporter lambda hold the mutex and the list by value while the
    // fixture reads them too.
    std::shared_ptr<errors::ErrorHandler> handler = std::make_shared<errors::ErrorHandler>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> reported = std::make_shared<std::vector<std::string>>();
    testkit::App app{testkit::AppParts{.error_handler = handler}};
    std::shared_ptr<context::AppState> state = app.state();

    App() {
        // The mutex guards the list between the reporter and reports(), which may run on different
        // threads.
        handler->add_reporter([mutex = mutex, reported = reported](const error::Error& error) {
            std::lock_guard lock(*mutex);
            reported->push_back(error.to_string());
        });
    }
    const foundation::shutdown::Tracker& tracker() const { return state->tracker(); }
    std::vector<std::string> reports() const {
        std::lock_guard lock(*mutex);
        return *reported;
    }
};

Task<Result<>> fails(std::string text) { co_return std::unexpected(error::Error::msg(std::move(text))); }
Task<Result<>> panics() {
    // Throws a value with no message rather than a PanicException, so the report can only say it
    // panicked.
    throw 42;
    co_return Result<>{};
}
Task<Result<>> waits_for_ever(foundation::shutdown::Tracker tracker) {
    // Holding the guard while awaiting the drain means this work cannot finish by itself; only the
    // cut-off stage can end it.
    auto guard = tracker.track_until_cut_off();
    co_await foundation::shutdown::drained(tracker);
    co_return Result<>{};
}

// Starts `work` in the background and waits until the tracker has drained.
Task<Result<>> start_and_drain(Task<Result<>> work) {
    auto started = background(std::move(work));
    // Once drained, the background work has ended and its report, if any, has been made, so the
    // caller can read reports right away.
    co_await foundation::shutdown::drained(Context::expect_current("test").app().tracker());
    // Returns background's own result, whether the start was accepted, not the outcome of the
    // work.
    co_return started;
}

TEST(Background, ReportsAFailureBeforeTheDrainEnds) {
    App app;
    auto context = Context::make(app.state);
    // The start succeeds even though the work fails; the failure shows only as a report.
    EXPECT_TRUE(testkit::run(context.scope(start_and_drain(fails("pruning failed")))));
    EXPECT_EQ(app.reports(), std::vector<std::string>{"pruning failed"});
}

TEST(Background, PanicWithoutTextIsReportedAsItPanicked) {
    App app;
    auto context = Context::make(app.state);
    EXPECT_TRUE(testkit::run(context.scope(start_and_drain(panics()))));
    ASSERT_EQ(app.reports().size(), 1u);
    EXPECT_NE(app.reports()[0].find("it panicked"), std::string::npos) << app.reports()[0];
}

TEST(Background, RefusedOnceStopping) {
    App app;
    // Stopping is set before any context exists, so the first background call is refused with 503
    // and the work never runs.
    app.tracker().set_stage(Stage::stopping);
    auto context = Context::make(app.state);
    auto started = testkit::run(context.scope(start_and_drain(fails("never runs"))));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().status(), 503);
    EXPECT_EQ(started.error().to_string(), "background tasks can't start while the application is shutting down");
    EXPECT_TRUE(app.reports().empty());
}

TEST(Background, NeedsTheRuntime) {
    App app;
    // sync_scope gives a context but no async runtime, which background needs, so the call fails
    // with 500.
    auto started = Context::make(app.state).sync_scope([] { return background(fails("never runs")); });
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().status(), 500);
    EXPECT_TRUE(started.error().to_string().starts_with("background tasks can't run without the async runtime: "));
}

TEST(Background, OutsideTheApplicationPanics) {
    try {
        (void)background(fails("never runs"));
        FAIL() << "no panic";
    } catch (const PanicException& panic) {
        EXPECT_TRUE(panic.message().starts_with("`halvern::task::background()` can only be used inside"));
    }
}

TEST(Background, CutOffDropsWorkWithoutAReport) {
    App app;
    auto context = Context::make(app.state);
    auto body = [](foundation::shutdown::Tracker tracker) -> Task<Result<>> {
        auto started = background(waits_for_ever(tracker));
        // Cut-off is set right after the start, while the work still waits, so the drain can end
        // only by dropping it, and no report is expected.
        tracker.set_stage(Stage::cut_off);
        co_await foundation::shutdown::drained(tracker);
        co_return started;
    };
    EXPECT_TRUE(testkit::run(context.scope(body(app.tracker()))));
    EXPECT_TRUE(app.reports().empty());
}

}  // namespace
}  // namespace halvern::task
