#pragma once

#include "task/detail/closing_event.hpp"

#include <halvern/task/locals.hpp>
#include <halvern/task/task.hpp>

#include <memory>

namespace halvern::task::detail {

/// Runs `work` as part of the calling task (same locals, same id) until `event` closes: then the
/// work is cancelled and awaited. True when the event closed first (or had closed: the work then
/// never starts); false when the work ended first. What the work throws is rethrown unless the
/// event closed. Cancelling the caller cancels the work and throws `operation_aborted`.
///
/// Unlike a `race` with a wait on the event, the work is spawned once and nothing waits beside
/// it: the event only posts the cancellation to the work's own thread. A request runs under one
/// of these, so its cost is paid on every request.
///
/// With `locals`, the work runs with them installed around every resumption, as `scope` would
/// install them, in the same spawned task: no task of its own for the scope.
Task<bool> until_closed(std::shared_ptr<ClosingEvent> event, Task<void> work, LocalsPtr locals = nullptr);

}  // namespace halvern::task::detail
