#pragma once

#include <halvern/task/task.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace halvern::context {
class AppState;
}

// The staged shutdown that ends every console command: tracked work, then the ticks, then the
// database pools, each against the deadline in force.
namespace halvern::foundation::console {

/// The shutdown sequence after a command. Returns at once when the application is already
/// stopping (after `serve`, or on a second run); otherwise raises the stage to stopping, waits for
/// tracked work and stops the ticks within SERVER_SHUTDOWN_TIMEOUT, cuts off what is left with one
/// more second, and closes the pools. Every shortfall is a warning event; it never fails.
/// `shutdown_signal` (an interrupt or terminate request) cuts the wait for tracked work short.
task::Task<void> shutdown(std::shared_ptr<context::AppState> state, task::Task<void> shutdown_signal);

/// Closes the database pools when the application has a database manager; completes at once
/// otherwise.
task::Task<void> close_pools(std::shared_ptr<context::AppState> state);

namespace detail {

/// The time and pool close that the shutdown sequence runs against. `shutdown` uses the steady
/// clock, its timers and `close_pools`.
struct ShutdownSteps {
    std::function<std::chrono::steady_clock::time_point()> now;
    /// Completes once `deadline` has passed; cancellable.
    std::function<task::Task<void>(std::chrono::steady_clock::time_point deadline)> wait_until;
    std::function<task::Task<void>(std::shared_ptr<context::AppState>)> close_pools;
};

/// `shutdown` with its time and pool close given.
task::Task<void> shutdown_with(std::shared_ptr<context::AppState> state, task::Task<void> shutdown_signal,
                               ShutdownSteps steps);

}  // namespace detail

}  // namespace halvern::foundation::console
