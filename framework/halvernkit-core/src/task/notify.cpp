/*
 * Wakes parked `notified()` callers. A `notify_one` that finds nobody waiting stores one permit
 * instead, which the next `notified()` takes without parking; `notify_waiters` stores nothing.
 */
#include <halvern/task/notify.hpp>

namespace halvern::task {

Task<void> Notify::notified() {
    auto take_permit = [this] { return std::exchange(permit_, false); };
    auto pass_on = [this] {
        if (!waiters_.wake_one()) permit_ = true;
    };
    co_await detail::park_handed(mutex_, waiters_, take_permit, pass_on);
}

void Notify::notify_one() {
    std::lock_guard lock(mutex_);
    // Repeated calls with nobody waiting still leave a single permit, since it is a flag.
    if (!waiters_.wake_one()) permit_ = true;
}

void Notify::notify_waiters() {
    std::lock_guard lock(mutex_);
    waiters_.wake_all();
}

}  // namespace halvern::task
