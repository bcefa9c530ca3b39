#pragma once

#include "task/detail/closing_event.hpp"

#include <halvern/task/locals.hpp>
#include <halvern/task/task.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

namespace halvern::task::detail {

/// A level that counts as closed from its mark on.
struct Level {
    std::shared_ptr<const std::atomic<std::uint8_t>> level;
    std::uint8_t mark = 0;

    bool reached() const noexcept { return level != nullptr && level->load(std::memory_order_acquire) >= mark; }
};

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
///
/// With `also`, a level read beside the event closes the run too: once it has reached its mark
/// before the run, the work never starts, and once it has by the time the work ends, the run was
/// closed. (Whoever closes the event raises the level first, so it tells a close a little earlier.)
Task<bool> until_closed(std::shared_ptr<ClosingEvent> event, Task<void> work, LocalsPtr locals = nullptr,
                        Level also = {});

}  // namespace halvern::task::detail
