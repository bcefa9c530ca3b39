/*
 * Implements the mutex-guarded queues a console shares with its signal listener. Each producer
 * appends under the lock, copies the waker and calls it after unlocking, so a waker that takes the
 * same lock can't deadlock. TrapChannel accepts sends only while its receiver is alive;
 * close_receiver clears the waker and drops pending registrations.
 */
#include "console/signals/channel.hpp"

namespace halvern::console::signals {

void ScriptedSignals::push(Signal signal) {
    Waker waker;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(signal);
        waker = waker_;
    }
    if (waker) waker();
}

std::deque<Signal> ScriptedSignals::snapshot() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

void ScriptedSignals::pop_front() {
    std::lock_guard lock(mutex_);
    // Popping an empty queue does nothing.
    if (!queue_.empty()) queue_.pop_front();
}

void ScriptedSignals::set_waker(Waker waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

// receiver_alive_ defaults to false, so every send on this channel fails.
std::shared_ptr<TrapChannel> TrapChannel::detached() { return std::make_shared<TrapChannel>(); }

std::shared_ptr<TrapChannel> TrapChannel::open(boost::asio::any_io_executor executor) {
    auto channel = std::make_shared<TrapChannel>();
    channel->receiver_alive_ = true;
    channel->executor_ = std::move(executor);
    return channel;
}

bool TrapChannel::send(Registration registration) {
    Waker waker;
    {
        std::lock_guard lock(mutex_);
        if (!receiver_alive_) return false;
        queue_.push_back(std::move(registration));
        waker = waker_;
    }
    if (waker) waker();
    return true;
}

std::vector<Registration> TrapChannel::drain() {
    std::lock_guard lock(mutex_);
    std::vector<Registration> out;
    while (!queue_.empty()) {
        out.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    return out;
}

void TrapChannel::close_receiver() {
    std::deque<Registration> dropped;
    {
        std::lock_guard lock(mutex_);
        receiver_alive_ = false;
        waker_ = nullptr;
        // Swapped out so the dropped registrations are destroyed after the lock is released.
        dropped.swap(queue_);
    }
}

bool TrapChannel::receiver_alive() const {
    std::lock_guard lock(mutex_);
    return receiver_alive_;
}

void TrapChannel::set_waker(Waker waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

}  // namespace halvern::console::signals
