#pragma once

#include <halvern/task/task.hpp>

#include <chrono>

// The queue's clock for its own waits (the worker's renewal, the `queue:work` loop's idle and
// back-off waits and its deadline): monotonic, apart from the application clock that jobs read.
// Every wait of the queue goes through here.
namespace halvern::queue::waits {

using Clock = std::chrono::steady_clock;

[[nodiscard]] Clock::time_point now() noexcept;
/// `from` plus `span`, saturating at the clock's latest time point.
[[nodiscard]] Clock::time_point after(Clock::time_point from, std::chrono::nanoseconds span) noexcept;
/// Suspends the caller for `span`; cancellable.
[[nodiscard]] task::Task<void> sleep_for(std::chrono::nanoseconds span);

}  // namespace halvern::queue::waits
