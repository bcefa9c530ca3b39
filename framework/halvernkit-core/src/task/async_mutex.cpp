/*
 * A mutex for coroutines: lock suspends the coroutine instead of blocking a thread, and a Guard
 * releases the lock on unlock or move-assignment. locked_ and the waiters are guarded by the std
 * mutex mutex_. On release, a parked waiter is handed the lock while locked_ stays true, so a
 * newcomer can't take it in between.
 */
#include <halvern/task/async_mutex.hpp>

namespace halvern::task {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        // Any lock this guard already holds is released before it takes over the other's.
        unlock();
        owner_ = std::exchange(other.owner_, nullptr);
    }
    return *this;
}

void AsyncMutex::Guard::unlock() {
    if (AsyncMutex* owner = std::exchange(owner_, nullptr)) owner->release();
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    // A waiter is woken only by `release`, which hands it the lock still held.
    auto take = [this] { return !std::exchange(locked_, true); };
    auto pass_on = [this] {
        // Like release: if a waiter is woken, the lock stays held for it.
        if (!waiters_.wake_one()) locked_ = false;
    };
    co_await detail::park_handed(mutex_, waiters_, take, pass_on);
    co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lock(mutex_);
    // Never suspends; it fails at once if the lock is held.
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
}

bool AsyncMutex::is_locked() const {
    std::lock_guard lock(mutex_);
    return locked_;
}

void AsyncMutex::release() {
    std::lock_guard lock(mutex_);
    if (!waiters_.wake_one()) locked_ = false;
}

}  // namespace halvern::task
