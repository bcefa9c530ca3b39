#pragma once

#include <halvern/task/detail/wait_list.hpp>
#include <halvern/task/task.hpp>

#include <mutex>
#include <optional>
#include <utility>

namespace halvern::task {

/// A mutex that tasks may hold across `co_await`: waiting for it suspends the task instead of
/// blocking the thread. Fair: unlocking hands the lock to the oldest waiter. Not recursive. Must
/// outlive its guards and the waits on it.
class AsyncMutex {
public:
    /// Holds the lock; unlocks when destroyed. Movable.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }
        void unlock();
        bool owns_lock() const noexcept { return owner_ != nullptr; }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* owner) noexcept : owner_(owner) {}
        AsyncMutex* owner_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    /// Waits for the lock; cancellable (`operation_aborted`).
    Task<Guard> lock();
    /// The lock if it is free now, else nothing.
    std::optional<Guard> try_lock();
    bool is_locked() const;

private:
    void release();

    mutable std::mutex mutex_;
    detail::WaitList waiters_;
    bool locked_ = false;
};

}  // namespace halvern::task
