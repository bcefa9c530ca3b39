#pragma once

#include <halvern/task/detail/step.hpp>
#include <halvern/task/detail/wait_list.hpp>
#include <halvern/task/task.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace halvern::task {

namespace detail {
template <class T>
struct OneshotState {
    std::mutex mutex;
    WaitList waiters;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
};
}  // namespace detail

/// The sending end of a one-shot channel: sends one value, from any thread. Dropping it unsent
/// tells the receiver that nothing will come.
template <class T>
class OneshotSender {
public:
    OneshotSender() = default;
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) noexcept : state_(std::move(state)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    ~OneshotSender() { close(); }

    /// Sends `value`; false (and the value dropped) when the receiver is gone or it was sent.
    bool send(T value) {
        if (!state_) return false;
        auto state = std::move(state_);
        std::lock_guard lock(state->mutex);
        state->sender_gone = true;
        if (state->receiver_gone) return false;
        state->value.emplace(std::move(value));
        state->waiters.wake_all();
        return true;
    }
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_gone;
    }

private:
    void close() {
        if (!state_) return;
        auto state = std::move(state_);
        std::lock_guard lock(state->mutex);
        state->sender_gone = true;
        state->waiters.wake_all();
    }
    std::shared_ptr<detail::OneshotState<T>> state_;
};

/// The receiving end of a one-shot channel.
template <class T>
class OneshotReceiver {
public:
    OneshotReceiver() = default;
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) noexcept : state_(std::move(state)) {}
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
    ~OneshotReceiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
    }

    /// Waits for the value; nothing when the sender went without sending. Cancellable: a
    /// cancelled wait leaves the value in the channel.
    Task<std::optional<T>> recv() {
        auto state = state_;
        auto arrived = [&] { return state->value.has_value() || state->sender_gone; };
        co_await detail::park(state->mutex, state->waiters, arrived);
        std::lock_guard lock(state->mutex);
        std::optional<T> value = std::move(state->value);
        state->value.reset();
        if (value) detail::mark_taken();
        co_return value;
    }
    /// The value if it has arrived, else nothing; never waits.
    std::optional<T> try_recv() {
        std::lock_guard lock(state_->mutex);
        std::optional<T> value = std::move(state_->value);
        state_->value.reset();
        return value;
    }

private:
    std::shared_ptr<detail::OneshotState<T>> state_;
};

/// A channel for exactly one value between two tasks (or a thread and a task).
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace halvern::task
