#pragma once

#include <halvern/task/locals.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/task.hpp>

#include <utility>

namespace halvern::model::lifecycle {

namespace detail {
/// The current locals with the events-off flag set for the running task.
task::LocalsPtr events_off_locals();
}  // namespace detail

/// Runs `operation` with lifecycle events switched off: every `fire` awaited inside it succeeds at
/// once and dispatches nothing. The switch belongs to the running task only: a task spawned from
/// inside `operation` fires its events as usual. It ends when `operation` ends or is dropped.
template <class T>
task::Task<T> without_events(task::Task<T> operation) {
    return task::scope(detail::events_off_locals(), std::move(operation));
}

/// Whether the running task is inside `without_events`.
[[nodiscard]] bool events_off() noexcept;

}  // namespace halvern::model::lifecycle
