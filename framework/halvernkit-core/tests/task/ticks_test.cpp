/*
 * Tests how Ticks starts and stops inside a test application. TickApp builds an app holding the
 * Ticking builtin, an error handler whose reports are counted, and a Ticks made from the given
 * ticks; each test starts ticking on a host, then stops it. The tests check that shutdown ticks
 * run once and respect host filters, that a failing run is reported, that runs are not counted as
 * tracked work during a drain, and that dropping a pending stop cancels its shutdown runs.
 */
#include <halvern/task/ticks/ticks.hpp>

#include <halvern/error/error.hpp>
#include <halvern/errors/error_handler.hpp>
#include <halvern/foundation/shutdown.hpp>
#include <halvern/task/notify.hpp>
#include <halvern/task/race.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/testkit/app.hpp>

#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace halvern::task::ticks {
namespace {

using namespace std::chrono_literals;

// The app gets Ticking as a builtin and the given handler, so failed runs reach that handler.
testkit::AppParts ticking_parts(std::shared_ptr<errors::ErrorHandler> handler) {
    testkit::AppParts parts{.error_handler = std::move(handler)};
    parts.builtins.insert(std::make_shared<Ticking>());
    return parts;
}

// Members initialise in declaration order: handler and reports must exist before app is built from
// the handler, and state is read from app after it.
struct TickApp {
    std::shared_ptr<errors::ErrorHandler> handler = std::make_shared<errors::ErrorHandler>();
    std::shared_ptr<std::atomic<int>> reports = std::make_shared<std::atomic<int>>(0);
    testkit::App app{ticking_parts(handler)};
    std::shared_ptr<context::AppState> state = app.state();

    explicit TickApp(std::vector<Tick> ticks) {
        // Every error the handler reports adds one; the lambda keeps its own shared_ptr to the
        // counter.
        handler->add_reporter([reports = reports](const error::Error&) { ++*reports; });
        app.insert(std::make_shared<Ticks>(std::move(ticks)));
    }
    context::Context context() const { return app.context(); }
};

// Each run calls the factory for a new coroutine. The inner lambda receives runs and fails as
// parameters, so the coroutine frame keeps its own copies instead of referring to captures of a
// lambda object that is gone once the call returns.
Tick counting(std::string label, std::shared_ptr<std::atomic<int>> runs, bool fails = false) {
    return Tick(std::move(label), [runs, fails]() -> Task<Result<>> {
        return [](std::shared_ptr<std::atomic<int>> runs, bool fails) -> Task<Result<>> {
            ++*runs;
            if (fails) co_return std::unexpected(error::Error::msg("tick failed"));
            co_return Result<>{};
        }(runs, fails);
    });
}

// Starts twice with different hosts before stopping, to see which host is kept.
Task<void> start_then_stop(std::shared_ptr<context::AppState> app, Host first, Host second) {
    auto context = context::Context::make(app);
    Ticks::start(context, std::move(first));
    Ticks::start(context, std::move(second));
    co_await Ticks::stop(app);
}

TEST(Ticks, StopRunsShutdownTicksOnceAndKeepsTheFirstHost) {
    auto shutdown_runs = std::make_shared<std::atomic<int>>(0);
    auto filtered_runs = std::make_shared<std::atomic<int>>(0);
    auto failing_runs = std::make_shared<std::atomic<int>>(0);
    TickApp app({
        counting("shutdown", shutdown_runs).every(1h).run_at_shutdown(),
        counting("filtered", filtered_runs)
            .every(1h)
            .run_at_shutdown()
            .only_on([](const Host& host) { return std::holds_alternative<Worker>(host); }),
        counting("failing", failing_runs, true).every(1h).run_at_shutdown(),
    });
    testkit::run(start_then_stop(app.state, Server{}, Worker{}));
    EXPECT_EQ(shutdown_runs->load(), 1);
    // The filter accepts only Worker, and the kept host is the first one, Server, so this tick
    // never runs.
    EXPECT_EQ(filtered_runs->load(), 0);
    EXPECT_EQ(failing_runs->load(), 1);
    // The failing run is the only one that returns an error, so exactly one report arrives.
    EXPECT_EQ(app.reports->load(), 1);
    EXPECT_TRUE(std::holds_alternative<Server>(*app.state->tick_host().get()));
    // A second stop finds nothing to do.
    testkit::run(Ticks::stop(app.state));
    EXPECT_EQ(shutdown_runs->load(), 1);
}

TEST(Ticks, StopBeforeStartDoesNothing) {
    auto runs = std::make_shared<std::atomic<int>>(0);
    TickApp app({counting("a", runs).every(1h).run_at_shutdown()});
    // Nothing was started, so stop has no shutdown runs to make.
    testkit::run(Ticks::stop(app.state));
    EXPECT_EQ(runs->load(), 0);
}

// A tick that runs for ever must not hold the shutdown's drain until the cut-off.
Task<void> drain_while_a_tick_runs(std::shared_ptr<context::AppState> app, foundation::shutdown::Tracker running) {
    // The run_at_start tick sets running to stopping from inside its body, which is how this
    // coroutine knows the run has begun.
    Ticks::start(context::Context::make(app), Server{});
    co_await foundation::shutdown::stopping(running.signal());
    app->tracker().set_stage(foundation::shutdown::Stage::stopping);
    // If the endless run were tracked, this drain would wait for a run that never ends.
    co_await foundation::shutdown::drained(app->tracker());
    co_await Ticks::stop(app);
}

TEST(Ticks, RunsAreNotTrackedWork) {
    // Starts at 99 so that reading 0 afterwards proves the run wrote it.
    auto tracked = std::make_shared<std::atomic<std::uint64_t>>(99);
    foundation::shutdown::Tracker running;  // its stage tells the test the run has begun
    foundation::shutdown::Tracker never;
    // Holding a tracked item keeps never from draining, so the tick body waits for ever.
    auto hold = never.track();
    Tick endless("endless", [=]() -> Task<Result<>> {
        return [](auto tracked, foundation::shutdown::Tracker running, foundation::shutdown::Tracker never)
                   -> Task<Result<>> {
            *tracked = context::Context::expect_current("test").app().tracker().in_progress();
            running.set_stage(foundation::shutdown::Stage::stopping);
            co_await foundation::shutdown::drained(never);
            co_return Result<>{};
        }(tracked, running, never);
    });
    TickApp app({std::move(endless).every(1h).run_at_start()});
    testkit::run(drain_while_a_tick_runs(app.state, running));
    EXPECT_EQ(tracked->load(), 0u);
}

Task<void> drop_pending_stop(std::shared_ptr<context::AppState> app, std::shared_ptr<Notify> started,
                             std::shared_ptr<Notify> cancelled) {
    Ticks::start(context::Context::make(app), Server{});
    // The shutdown run signals started, which wins the race; losing, the stop is dropped while its
    // run is still sleeping.
    auto raced = co_await race(Ticks::stop(app), started->notified());
    EXPECT_EQ(raced.index(), 1u);
    co_await cancelled->notified();  // the shutdown run was cancelled, not left to run on
}

TEST(Ticks, DroppingAPendingStopCancelsItsShutdownRuns) {
    auto started = std::make_shared<Notify>();
    auto cancelled = std::make_shared<Notify>();
    Tick endless("endless", [=]() -> Task<Result<>> {
        return [](std::shared_ptr<Notify> started, std::shared_ptr<Notify> cancelled) -> Task<Result<>> {
            started->notify_one();
            try {
                co_await sleep_for(1h);
            } catch (const boost::system::system_error&) {
                cancelled->notify_one();
                throw;
            }
            co_return Result<>{};
        }(started, cancelled);
    });
    TickApp app({std::move(endless).every(1h).run_at_shutdown()});
    testkit::run(drop_pending_stop(app.state, started, cancelled));
}

}  // namespace
}  // namespace halvern::task::ticks
