/*
 * Runs the staged shutdown after a console command. The tracker is marked stopping, and the code
 * waits for tracked work to drain, bounded by the shutdown timeout and by an interrupt signal.
 * Ticks are then stopped within the same deadline. A cut-off gives the remaining work one short
 * grace window, and database pools are closed against whichever deadline is current. `shutdown`
 * supplies the real clock, sleeping and pool closing to `detail::shutdown_with`, whose steps are
 * passed in.
 */
#include <halvern/foundation/console/shutdown.hpp>

#include "foundation/console/timeout.hpp"

#include <halvern/config/config.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/foundation/console/serve.hpp>
#include <halvern/foundation/shutdown.hpp>
#include <halvern/task/race.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/ticks/ticks.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

#include <utility>

namespace halvern::foundation::console {

namespace {

namespace stages = foundation::shutdown;
using SteadyClock = std::chrono::steady_clock;

config::env::Seconds shutdown_timeout(const context::AppState& state) {
    const auto& config = state.config();
    // Without a configuration, the default server settings' timeout applies.
    return config ? config->server.shutdown_timeout : config::server::Server{}.shutdown_timeout;
}

// `now` plus `timeout`, held at the clock's end.
SteadyClock::time_point deadline_after(SteadyClock::time_point now, config::env::Seconds timeout) {
    const auto duration = timeout_duration(timeout);
    // Checked before adding, so that a huge timeout yields the clock's maximum instead of
    // overflowing.
    if (duration >= SteadyClock::time_point::max() - now) return SteadyClock::time_point::max();
    return now + duration;
}

enum class FirstDone { drained, deadline, signal };

// The biased wait of the sequence's first stage: drained work, then the deadline, then the signal.
task::Task<FirstDone> wait_for_work(stages::Tracker tracker, task::Task<void> deadline, task::Task<void> signal) {
    // In the outer race, index 0 means drained; in the inner race, index 0 means the deadline and
    // index 1 means the signal.
    auto first = co_await task::race(stages::drained(std::move(tracker)),
                                     task::race(std::move(deadline), std::move(signal)));
    if (first.index() == 0) co_return FirstDone::drained;
    co_return std::get<1>(first).index() == 0 ? FirstDone::deadline : FirstDone::signal;
}

task::Task<void> sleep_until(SteadyClock::time_point deadline) { co_await task::sleep_until(deadline); }

}  // namespace

task::Task<void> close_pools(std::shared_ptr<context::AppState> state) {
    // If no database manager is registered, there is nothing to close.
    if (auto manager = state->services().get<db::DatabaseManager>()) co_await manager->close_pools();
}

task::Task<void> shutdown(std::shared_ptr<context::AppState> state, task::Task<void> shutdown_signal) {
    co_await detail::shutdown_with(std::move(state), std::move(shutdown_signal),
                                   {.now = [] { return SteadyClock::now(); },
                                    .wait_until = [](SteadyClock::time_point deadline) { return sleep_until(deadline); },
                                    .close_pools = [](std::shared_ptr<context::AppState> app) {
                                        return close_pools(std::move(app));
                                    }});
}

namespace detail {

task::Task<void> shutdown_with(std::shared_ptr<context::AppState> state, task::Task<void> shutdown_signal,
                               ShutdownSteps steps) {
    stages::Tracker tracker = state->tracker();
    // After `serve`, or on a second run, the stages are someone else's already.
    if (tracker.stage() >= stages::Stage::stopping) co_return;
    tracker.set_stage(stages::Stage::stopping);
    const config::env::Seconds timeout = shutdown_timeout(*state);
    auto deadline = deadline_after(steps.now(), timeout);

    // Every outcome except drained work counts as a cut-off.
    bool cut_off = true;
    switch (co_await wait_for_work(tracker, steps.wait_until(deadline), std::move(shutdown_signal))) {
    case FirstDone::drained:
        cut_off = false;
        break;
    case FirstDone::deadline:
        trace::message(trace::Level::warn, "halvern::console",
                       fmt::format("Cutting off background work still in progress after {}", timeout_text(timeout)));
        break;
    case FirstDone::signal:
        trace::message(trace::Level::warn, "halvern::console",
                       "Interrupted: cutting off background work still in progress");
        break;
    }
    if (!cut_off) {
        // Ticks share the same deadline as the drain. For example, with a 20s timeout starting at
        // T, work drained at T+5 leaves the ticks until T+20.
        auto stopped = co_await task::race(task::ticks::Ticks::stop(state), steps.wait_until(deadline));
        if (stopped.index() == 1) {
            trace::message(trace::Level::warn, "halvern::console",
                           fmt::format("Cutting off shutdown ticks still running after {}", timeout_text(timeout)));
            cut_off = true;
        }
    }
    if (cut_off) {
        tracker.set_stage(stages::Stage::cut_off);
        // The deadline is moved to now plus the 1s grace, and the pools below share it. A cut-off
        // at T+20 therefore gives draining and pool closing together until T+21.
        deadline = steps.now() + kCutOffGrace;
        (void)co_await task::race(stages::drained(tracker), steps.wait_until(deadline));
    }

    // When no cut-off happened, pools get whatever remains of the original deadline.
    auto closed = co_await task::race(steps.close_pools(state), steps.wait_until(deadline));
    if (closed.index() == 1) {
        trace::message(trace::Level::warn, "halvern::db",
                       "Database shutdown deadline expired with connections still checked out");
    }
}

}  // namespace detail

}  // namespace halvern::foundation::console
