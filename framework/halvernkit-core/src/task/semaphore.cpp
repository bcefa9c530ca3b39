#include <halvern/task/semaphore.hpp>

#include <halvern/task/race.hpp>
#include <halvern/task/sleep.hpp>

namespace halvern::task {

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
    }
    return *this;
}

void Semaphore::Permit::release() {
    if (Semaphore* owner = std::exchange(owner_, nullptr)) owner->release_one();
}

Task<Semaphore::Permit> Semaphore::acquire() {
    // Permits are only counted while nobody waits: a release hands its permit to the oldest
    // waiter, whose wake is the permit.
    auto take = [this] {
        if (available_ == 0) return false;
        --available_;
        return true;
    };
    auto pass_on = [this] {
        if (!waiters_.wake_one()) ++available_;
    };
    co_await detail::park_handed(mutex_, waiters_, take, pass_on);
    co_return Permit(this);
}

Task<std::optional<Semaphore::Permit>> Semaphore::acquire_until(std::chrono::steady_clock::time_point deadline) {
    // A free permit is taken at once, without the race and its timer: one is only counted free
    // while nobody waits, so taking it overtakes no waiter.
    if (auto permit = try_acquire()) co_return std::move(*permit);
    if (deadline == std::chrono::steady_clock::time_point::max()) co_return co_await acquire();
    // A permit handed to the acquiring branch after the deadline won goes on to the next waiter.
    auto result = co_await race(acquire(), sleep_until(deadline));
    if (result.index() == 0) co_return std::move(std::get<0>(result));
    co_return std::nullopt;
}

Task<std::optional<Semaphore::Permit>> Semaphore::acquire_for(std::chrono::nanoseconds timeout) {
    // Saturated: a timeout past the clock's end waits without a deadline, one below zero is none.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    Clock::time_point deadline = now;
    if (timeout >= Clock::time_point::max() - now) {
        deadline = Clock::time_point::max();
    } else if (timeout > Clock::duration::zero()) {
        deadline = now + std::chrono::duration_cast<Clock::duration>(timeout);
    }
    return acquire_until(deadline);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
    std::lock_guard lock(mutex_);
    if (available_ == 0) return std::nullopt;
    --available_;
    return Permit(this);
}

std::size_t Semaphore::available() const {
    std::lock_guard lock(mutex_);
    return available_;
}

void Semaphore::add_permits(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) release_one();
}

void Semaphore::release_one() {
    std::lock_guard lock(mutex_);
    if (!waiters_.wake_one()) ++available_;
}

}  // namespace halvern::task
