#pragma once

#include <halvern/container/services/builder.hpp>
#include <halvern/container/services/erased.hpp>
#include <halvern/container/services/slot.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/task.hpp>

#include <fmt/format.h>

#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace halvern::container::lazy {

using services::Erased;
/// The outcome of one build, shared by all of its waiters.
using BuildOutcome = Result<Erased>;

namespace detail {
struct BuildHandleState;
}

/// A copyable handle on the outcome of one build: every copy waits for the same outcome and gets
/// its own copy of it. The outcome is set once, by the task that joins the build.
class BuildHandle {
public:
    BuildHandle();

    /// Waits for the outcome; at once when it is known. Cancelling a waiter affects no other.
    task::Task<BuildOutcome> wait() const;
    /// Sets the outcome and wakes every waiter; later calls are ignored.
    void set(BuildOutcome outcome) const;

private:
    std::shared_ptr<detail::BuildHandleState> state_;
};

/// The cause of a build's error when its task ended without a result: the runtime's report of a
/// panicked or cancelled task.
struct BuildTaskFailed {
    std::string report;
};

/// Cell states: no value and no build; a build running; the built value.
struct Empty {};
struct Building {
    BuildHandle handle;
};
struct Ready {
    Erased value;
};
using CellState = std::variant<Empty, Building, Ready>;

/// A value built once on first use and then shared: the cell of every singleton slot and of every
/// `Lazy`. Its owner holds it by shared pointer; a running build refers to it only weakly. The
/// lock is held only to read or replace the state, never across a wait.
class LazyCell {
public:
    /// A new, empty cell.
    static std::shared_ptr<LazyCell> make() { return std::make_shared<LazyCell>(); }

    /// The built value when the cell is ready, else none. Never builds.
    std::optional<Erased> ready() const;

private:
    friend class LockedCell;
    mutable std::mutex mutex_;
    CellState state_;
};

/// The cell's lock, held, with access to its state.
class LockedCell {
public:
    explicit LockedCell(LazyCell& cell) : lock_(cell.mutex_), state_(cell.state_) {}
    CellState& state() noexcept { return state_; }

private:
    std::unique_lock<std::mutex> lock_;
    CellState& state_;
};

/// Locks the cell.
inline LockedCell lock(LazyCell& cell) {
    return LockedCell(cell);
}

/// Puts `state` in the cell when it still exists; drops it otherwise.
void settle(const std::weak_ptr<LazyCell>& cell, CellState state);

/// Prepares a build without waiting and without touching the cell; called under the cell's lock.
using MakeBuild = std::function<task::Task<BuildOutcome>()>;

/// The cell's value, building it once: the first caller to find the cell empty starts the build in
/// a task of its own (with none of the caller's task-locals); every caller until it ends waits for
/// the same outcome. A failed build leaves the cell empty for the next caller. Call from a task.
task::Task<BuildOutcome> get_or_build(std::shared_ptr<LazyCell> cell, MakeBuild make_build);

/// The body of a build task: runs the build and settles the cell before the task ends.
task::Task<BuildOutcome> run_build(std::weak_ptr<LazyCell> cell, task::Task<BuildOutcome> build);

/// Joins the build task and sets `handle`'s outcome: the task's result, or, when the task panicked
/// or was cancelled, an error made from the runtime's report (after emptying the cell).
task::Task<void> join_build(task::JoinHandle<BuildOutcome> build_task, std::weak_ptr<LazyCell> cell,
                            BuildHandle handle);

namespace detail {
struct LazyCore {
    std::string name;
    services::FactoryFn factory;
    services::Builder handle;
    std::shared_ptr<LazyCell> cell;
};

task::Task<Result<Erased>> lazy_get(std::shared_ptr<const LazyCore> core);

template <class T>
task::Task<Result<Erased>> erase_outcome(task::Task<Result<std::shared_ptr<T>>> typed) {
    Result<std::shared_ptr<T>> value = co_await std::move(typed);
    if (!value) co_return std::unexpected(std::move(value).error());
    co_return services::erase(std::move(*value));
}
}  // namespace detail

/// A value of a manager's item (a store, a transport, a connection) built through the container on
/// first use and then shared. The factory takes a `Builder` and yields `Result<std::shared_ptr<T>>`
/// asynchronously; each build attempt runs its own copy of it. Copies of a `Lazy` share one cell.
template <class T>
class Lazy {
public:
    /// `name` names the value for people ("cache store `files`"); `handle` is the creating
    /// manager's container handle (`Services::handle`).
    template <class F>
        requires std::copy_constructible<F> &&
                 std::same_as<std::invoke_result_t<const F&, services::Builder>,
                              task::Task<Result<std::shared_ptr<T>>>>
    Lazy(std::string name, F factory, services::Builder handle)
        : core_(std::make_shared<const detail::LazyCore>(detail::LazyCore{
              std::move(name),
              [factory = std::move(factory)](services::Builder builder) {
                  return detail::erase_outcome<T>(factory(std::move(builder)));
              },
              std::move(handle), LazyCell::make()})) {}

    const std::string& name() const noexcept { return core_->name; }

    /// The value, built on first use in a new context of the application. A failed build carries
    /// "failed to create {name}" and is tried again by the next call. Call from a task.
    task::Task<Result<std::shared_ptr<T>>> get() const {
        return services::detail::typed<T>(detail::lazy_get(core_));
    }

private:
    std::shared_ptr<const detail::LazyCore> core_;
};

}  // namespace halvern::container::lazy

template <>
struct fmt::formatter<halvern::container::lazy::BuildTaskFailed> : fmt::formatter<std::string_view> {
    auto format(const halvern::container::lazy::BuildTaskFailed& failed, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(failed.report, ctx);
    }
};
