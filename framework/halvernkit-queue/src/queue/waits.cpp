/*
 * Implements the queue's steady-clock helpers, with `after` clamping instead of overflowing.
 */
#include "queue/waits.hpp"

#include <halvern/task/sleep.hpp>

#include <limits>

namespace halvern::queue::waits {

Clock::time_point now() noexcept { return Clock::now(); }

Clock::time_point after(Clock::time_point from, std::chrono::nanoseconds span) noexcept {
    // room is how far `from` can still advance; a span at or past it answers max() rather than
    // wrapping to an early time point.
    const auto room = Clock::time_point::max() - from;
    if (span >= std::chrono::duration_cast<std::chrono::nanoseconds>(room)) return Clock::time_point::max();
    return from + std::chrono::duration_cast<Clock::duration>(span);
}

task::Task<void> sleep_for(std::chrono::nanoseconds span) { return task::sleep_for(span); }

}  // namespace halvern::queue::waits
