#pragma once

#include <halvern/task/spawn.hpp>
#include <halvern/task/task.hpp>
#include <halvern/task/ticks/host.hpp>
#include <halvern/task/ticks/tick.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvern::context {
class AppState;
class Context;
}  // namespace halvern::context

namespace halvern::task::ticks {

/// The application's declared ticks, in declaration order; registered in the container.
class Ticks {
public:
    Ticks() = default;
    explicit Ticks(std::vector<Tick> ticks) : ticks_(std::move(ticks)) {}

    const std::vector<Tick>& all() const noexcept { return ticks_; }

    /// The first declaration problem, in declaration order, if any.
    static std::optional<std::string> validate(const std::vector<Tick>& ticks);
    /// The first tick need that the container can't serve, if any. Panics when the application
    /// doesn't register its `Ticks`.
    static std::optional<std::string> check_services(const context::AppState& app);

    /// Starts one loop per tick for `host`, once per application run: later calls do nothing.
    static void start(const context::Context& context, Host host);
    /// Stops the ticks: runs every tick marked for it once more, all together, then aborts the
    /// loops. Dropping the pending stop cancels those runs and aborts the loops just the same.
    static Task<void> stop(std::shared_ptr<context::AppState> app);

private:
    std::vector<Tick> ticks_;
};

/// The loops of started ticks; dropping it aborts every loop.
class RunningTicks {
public:
    RunningTicks(std::vector<JoinHandle<void>> loops, std::shared_ptr<const Ticks> ticks) noexcept
        : loops_(std::move(loops)), ticks_(std::move(ticks)) {}
    RunningTicks(RunningTicks&&) noexcept = default;
    RunningTicks& operator=(RunningTicks&& other) noexcept;
    ~RunningTicks() { abort(); }

    const std::shared_ptr<const Ticks>& ticks() const noexcept { return ticks_; }
    /// Aborts the loops and waits until each has ended, so that none is left parked on the
    /// application's shutdown state once the runtime goes.
    Task<void> abort_and_wait();

private:
    void abort() noexcept;
    std::vector<JoinHandle<void>> loops_;
    std::shared_ptr<const Ticks> ticks_;
};

/// The application's slot of running ticks (a built-in of the application state).
class Ticking {
public:
    /// Puts `running` in the slot, dropping (aborting) whatever it held.
    void put(RunningTicks running);
    /// Takes the running ticks out, leaving the slot empty.
    std::optional<RunningTicks> take();

private:
    std::mutex mutex_;
    std::optional<RunningTicks> running_;
};

/// One run of `tick` for `host`, in a new context of `app`: a failure (or panic) is reported.
Task<void> run_once(const Tick& tick, std::shared_ptr<context::AppState> app, Host host);

}  // namespace halvern::task::ticks
