#pragma once

#include <halvern/task/spawn.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace halvern::task {

/// The outcome of one producer task, shared by any number of waiters: a copyable handle, each
/// copy waits for the same outcome and gets its own copy of it. The producer runs as a task of
/// its own, so it keeps running when every waiter has gone (or been cancelled).
template <class T>
class SharedOutcome {
public:
    SharedOutcome() = default;
    /// Shares the outcome of an already spawned task.
    explicit SharedOutcome(JoinHandle<T> handle) : state_(std::move(handle.state_)) {}

    /// Spawns `producer` with a copy of the caller's locals (as `spawn`).
    static SharedOutcome spawn(Task<T> producer) { return SharedOutcome(task::spawn(std::move(producer))); }
    /// Spawns `producer` with `locals` (none: no locals at all).
    static SharedOutcome spawn_with(LocalsPtr locals, Task<T> producer) {
        return SharedOutcome(task::spawn_with(std::move(locals), std::move(producer)));
    }

    /// Waits for the producer and gives a copy of its outcome. Cancelling a waiter throws
    /// `operation_aborted` in it and touches neither the producer nor the other waiters.
    Task<Outcome<T>> wait() const {
        auto state = state_;
        co_await state->wait();
        co_return state->copy();
    }

    /// The outcome when the producer has finished, else nothing; never waits.
    std::optional<Outcome<T>> try_get() const {
        if (!state_ || !state_->is_finished()) return std::nullopt;
        return state_->copy();
    }
    bool is_finished() const { return state_ && state_->is_finished(); }
    bool valid() const noexcept { return state_ != nullptr; }
    /// Asks the producer to stop (it is not stopped when waiters go).
    void abort() const {
        if (state_) state_->abort();
    }

private:
    std::shared_ptr<detail::JoinState<T>> state_;
};

}  // namespace halvern::task
