#pragma once

#include <halvern/console/io_failure.hpp>
#include <halvern/console/signals/signal.hpp>

#include <boost/asio/any_io_executor.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace boost::asio {
template <class Executor>
class basic_signal_set;
}

// The state a console shares with its command's signal listener: the registration channel and
// the scripted-signal queue. Both wake the listener through the waker it installs.
namespace halvern::console::signals {

using Waker = std::function<void()>;

/// One operating-system listener for one signal (the set is made where Asio's header is seen).
struct OsListener {
    Signal signal;
    std::shared_ptr<boost::asio::basic_signal_set<boost::asio::any_io_executor>> set;
};

/// What a trap sends to the listener.
struct Registration {
    std::vector<Signal> signals;
    std::function<void()> callback;
    std::vector<OsListener> listeners;
};

/// A first-in-first-out queue of signals that a test sends to a console; shared with the listener.
class ScriptedSignals {
public:
    void push(Signal signal);
    [[nodiscard]] std::deque<Signal> snapshot() const;
    void pop_front();
    void set_waker(Waker waker);

private:
    mutable std::mutex mutex_;
    std::deque<Signal> queue_;
    Waker waker_;
};

/// The unbounded registration channel between a console (sending) and its listener (receiving).
class TrapChannel {
public:
    /// A channel whose receiving end is already gone: every send fails.
    static std::shared_ptr<TrapChannel> detached();
    /// A channel with a live receiver on `executor`.
    static std::shared_ptr<TrapChannel> open(boost::asio::any_io_executor executor);

    /// Hands `registration` to the listener; false when the receiver is gone.
    [[nodiscard]] bool send(Registration registration);
    /// The registrations waiting, in arrival order.
    [[nodiscard]] std::vector<Registration> drain();
    void close_receiver();
    [[nodiscard]] bool receiver_alive() const;
    void set_waker(Waker waker);
    [[nodiscard]] const std::optional<boost::asio::any_io_executor>& executor() const noexcept { return executor_; }

private:
    mutable std::mutex mutex_;
    std::deque<Registration> queue_;
    bool receiver_alive_ = false;
    Waker waker_;
    std::optional<boost::asio::any_io_executor> executor_;
};

}  // namespace halvern::console::signals
