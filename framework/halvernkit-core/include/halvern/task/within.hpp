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
/// Cheaper than a `race` with a sleep: nothing throws unless the time runs out, and the deadline
/// joins its worker's set (one timer per worker) instead of setting a timer of its own. In the
/// task of a cut-off's run (a request's) the work is not even spawned: the deadline cancels it
/// through the run's own cancellation.
Task<bool> within(std::chrono::nanoseconds after, Task<void> work);

}  // namespace halvern::task
