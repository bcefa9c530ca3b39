#pragma once

#include <halvern/task/task.hpp>

#include <chrono>

namespace halvern::task {

/// Runs `work` as part of the calling task (same locals, same id) for at most `after`: when the
/// time runs out first the work is cancelled and awaited, and the result is false. True when the
/// work ended in time; what it threw is then rethrown. A work that ends in the same turn as the
/// timer still counts as in time. Cancelling the caller cancels the work and throws
/// `operation_aborted`.
///
/// Cheaper than a `race` with a sleep: the work is spawned once and the timer cancels it on its
/// own thread, so nothing throws unless the time runs out.
Task<bool> within(std::chrono::nanoseconds after, Task<void> work);

}  // namespace halvern::task
