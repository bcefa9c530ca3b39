#pragma once

#include <halvern/task/detail/wait_list.hpp>
#include <halvern/task/task.hpp>

#include <mutex>

namespace halvern::task {

/// Wakes waiting tasks. `notify_one` wakes the oldest waiter, or, when none waits, leaves one
/// permit that the next `notified` takes at once (so a notification sent just before the wait is
/// not lost); `notify_waiters` wakes every task waiting now and leaves no permit. Any thread. Must
/// outlive the waits on it.
class Notify {
public:
    Notify() = default;
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;

    /// Suspends until notified; cancellable (`operation_aborted`).
    Task<void> notified();
    void notify_one();
    void notify_waiters();

private:
    std::mutex mutex_;
    detail::WaitList waiters_;
    bool permit_ = false;
};

}  // namespace halvern::task
