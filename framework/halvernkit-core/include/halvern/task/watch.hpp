#pragma once

#include <halvern/task/detail/wait_list.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace halvern::task {

/// A cell holding one value that tasks can wait on: every `set` makes a new version and wakes
/// the waiters. A copyable handle; copies share the cell. Any thread.
template <class T>
class Watch {
public:
    explicit Watch(T initial = T{}) : state_(std::make_shared<State>(std::move(initial))) {}

    T get() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }
    /// Starts at 0; each `set` adds one.
    std::uint64_t version() const {
        std::lock_guard lock(state_->mutex);
        return state_->version;
    }
    void set(T value) const {
        std::lock_guard lock(state_->mutex);
        state_->value = std::move(value);
        ++state_->version;
        state_->waiters.wake_all();
    }

    /// Waits until the value satisfies `pred` (at once when it already does) and gives it.
    template <class Pred>
    Task<T> wait_for(Pred pred) const {
        auto state = state_;
        std::optional<T> seen;
        auto ready = [&] {
            if (pred(std::as_const(state->value))) seen = state->value;
            return seen.has_value();
        };
        while (!seen) co_await detail::park(state->mutex, state->waiters, ready);
        co_return std::move(*seen);
    }

    /// Waits until the version differs from `seen_version` and gives the value then.
    Task<T> changed(std::uint64_t seen_version) const {
        auto state = state_;
        std::optional<T> seen;
        auto ready = [&] {
            if (state->version != seen_version) seen = state->value;
            return seen.has_value();
        };
        while (!seen) co_await detail::park(state->mutex, state->waiters, ready);
        co_return std::move(*seen);
    }

private:
    struct State {
        explicit State(T initial) : value(std::move(initial)) {}
        std::mutex mutex;
        T value;
        std::uint64_t version = 0;
        detail::WaitList waiters;
    };
    std::shared_ptr<State> state_;
};

}  // namespace halvern::task
