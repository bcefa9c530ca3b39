#pragma once

#include <halvern/task/detail/join_state.hpp>
#include <halvern/task/detail/step.hpp>
#include <halvern/task/locals.hpp>
#include <halvern/task/outcome.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/task/task.hpp>

#include <halvern/panic.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace halvern::task {

template <class T>
class SharedOutcome;

/// The handle of a spawned task. Dropping it detaches the task; `abort` asks it to stop at its
/// next `co_await`. Move-only: one owner joins, and the handle outlives its join.
template <class T>
class JoinHandle {
public:
    JoinHandle() = default;
    explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> state) noexcept : state_(std::move(state)) {}
    JoinHandle(JoinHandle&&) noexcept = default;
    JoinHandle& operator=(JoinHandle&&) noexcept = default;
    JoinHandle(const JoinHandle&) = delete;
    JoinHandle& operator=(const JoinHandle&) = delete;

    /// Waits for the task to end and gives its outcome; once per task, after which the handle is
    /// empty. Cancelling the waiter throws `operation_aborted` in it and leaves the task running
    /// and the handle as it was (it can still abort and join the task).
    Task<Outcome<T>> join() {
        if (!state_) halvern::panic("`JoinHandle::join` on a handle without a task");
        auto state = state_;
        co_await state->wait();
        state_.reset();
        detail::mark_taken();
        co_return state->take();
    }

    /// Asks the task to stop; it ends `Cancelled` unless it finishes first. Any thread, any time.
    void abort() const {
        if (state_) state_->abort();
    }
    bool is_finished() const { return state_ && state_->is_finished(); }
    std::uint64_t task_id() const noexcept { return state_ ? state_->task_id() : 0; }
    bool valid() const noexcept { return state_ != nullptr; }

private:
    friend class SharedOutcome<T>;
    std::shared_ptr<detail::JoinState<T>> state_;
};

/// Spawns `task` on `runtime` with a copy of `locals` (or none) under a new task id.
template <class T>
JoinHandle<T> spawn_on(Runtime& runtime, LocalsPtr locals, Task<T> task) {
    return JoinHandle<T>(detail::start<T>(runtime, locals.get(), std::move(task)));
}

/// Spawns `task` on the current runtime with a copy of `locals` under a new task id.
template <class T>
JoinHandle<T> spawn_with(LocalsPtr locals, Task<T> task) {
    Runtime& runtime = Runtime::expect_current("halvern::task::spawn()");
    return spawn_on(runtime, std::move(locals), std::move(task));
}

/// Spawns `task` on the current runtime; it carries a copy of the caller's locals under a new
/// task id. Outside the runtime a panic.
template <class T>
JoinHandle<T> spawn(Task<T> task) {
    return spawn_with(current_locals_ptr(), std::move(task));
}

namespace detail {
Task<void> run_scoped(LocalsPtr locals, Task<void> task);

template <class T>
Task<void> store_into(Task<T> task, std::optional<T>& out) {
    out.emplace(co_await std::move(task));
}
}  // namespace detail

/// Runs `task` with `locals` installed around each of its resumptions and waits for it; the
/// caller's own locals are in place again after. Exceptions and cancellation pass through.
template <class T>
Task<T> scope(LocalsPtr locals, Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        co_await detail::run_scoped(std::move(locals), std::move(task));
    } else {
        std::optional<T> out;
        co_await detail::run_scoped(std::move(locals), detail::store_into(std::move(task), out));
        co_return std::move(*out);
    }
}

}  // namespace halvern::task
