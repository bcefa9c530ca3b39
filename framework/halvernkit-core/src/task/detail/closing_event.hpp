#pragma once

#include <halvern/task/detail/wait_list.hpp>
#include <halvern/task/task.hpp>

#include <memory>
#include <mutex>

namespace halvern::task::detail {

// A broadcast that happens once: `close` wakes every waiter, and a wait on a closed event ends at
// once. Thread-safe; each waiter resumes on its own executor and can be cancelled.
class ClosingEvent {
public:
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        waiters_.wake_all();
    }

    Task<void> wait() {
        auto closed = [this] { return closed_; };
        co_await park(mutex_, waiters_, closed);
    }

private:
    std::mutex mutex_;
    WaitList waiters_;
    bool closed_ = false;
};

inline std::shared_ptr<ClosingEvent> make_closing_event() { return std::make_shared<ClosingEvent>(); }

// Keeps the event alive for as long as the wait is pending.
inline Task<void> wait_closed(std::shared_ptr<ClosingEvent> event) { co_await event->wait(); }

}  // namespace halvern::task::detail
