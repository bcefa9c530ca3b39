#include <halvern/task/once_cell.hpp>

namespace halvern::task::detail {

Task<bool> OnceCore::begin() {
    bool mine = false;
    auto free_or_set = [&] {
        if (set_.load(std::memory_order_relaxed)) return true;
        if (initialising_) return false;
        initialising_ = true;
        mine = true;
        return true;
    };
    while (true) {
        co_await park(mutex_, waiters_, free_or_set);
        std::lock_guard lock(mutex_);
        if (mine || set_.load(std::memory_order_relaxed)) co_return mine;
        // Woken by `abandon` or `finish`: check again.
        if (!initialising_) {
            initialising_ = true;
            co_return true;
        }
    }
}

void OnceCore::finish(ReadyFn store) {
    std::lock_guard lock(mutex_);
    store();
    initialising_ = false;
    set_.store(true, std::memory_order_release);
    waiters_.wake_all();
}

void OnceCore::abandon() {
    // Every waiter looks again and one takes over: a wake handed to one alone would be lost
    // when that one is cancelled before it runs.
    std::lock_guard lock(mutex_);
    initialising_ = false;
    waiters_.wake_all();
}

bool OnceCore::try_set(ReadyFn store) {
    std::lock_guard lock(mutex_);
    if (initialising_ || set_.load(std::memory_order_relaxed)) return false;
    store();
    set_.store(true, std::memory_order_release);
    waiters_.wake_all();
    return true;
}

}  // namespace halvern::task::detail
