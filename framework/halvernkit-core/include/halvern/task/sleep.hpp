#pragma once

#include <halvern/task/task.hpp>

#include <chrono>

namespace halvern::task {

/// Suspends the calling task for `duration` (at once for zero or less, still through the timer).
/// Cancellable: an abort ends it with `operation_aborted`.
Task<void> sleep_for(std::chrono::nanoseconds duration);
Task<void> sleep_until(std::chrono::steady_clock::time_point deadline);

}  // namespace halvern::task
