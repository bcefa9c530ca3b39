#pragma once

#include <halvern/task/detail/wait_list.hpp>
#include <halvern/task/task.hpp>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>

namespace halvern::task {

/// A counting semaphore for tasks. Waiters are served in arrival order: a released permit goes
/// straight to the oldest waiter, so no late arrival overtakes it. Any thread. Must outlive its
/// permits and the waits on it.
class Semaphore {
public:
    /// One permit; gives it back when destroyed. Movable.
    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Permit& operator=(Permit&& other) noexcept;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }
        void release();
        bool held() const noexcept { return owner_ != nullptr; }

    private:
        friend class Semaphore;
        explicit Permit(Semaphore* owner) noexcept : owner_(owner) {}
        Semaphore* owner_ = nullptr;
    };

    explicit Semaphore(std::size_t permits) : available_(permits) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    /// Waits for a permit; cancellable (`operation_aborted`).
    Task<Permit> acquire();
    /// Waits for a permit until `deadline`; nothing when the deadline came first. When a permit
    /// and the deadline are both there, the permit wins.
    Task<std::optional<Permit>> acquire_until(std::chrono::steady_clock::time_point deadline);
    /// As `acquire_until` a `timeout` from now; a timeout too long for the clock has no deadline.
    Task<std::optional<Permit>> acquire_for(std::chrono::nanoseconds timeout);
    std::optional<Permit> try_acquire();

    std::size_t available() const;
    void add_permits(std::size_t count);

private:
    void release_one();

    mutable std::mutex mutex_;
    detail::WaitList waiters_;
    std::size_t available_;
};

}  // namespace halvern::task
