#pragma once

#include <halvern/task/locals.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/task.hpp>

#include <type_traits>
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
    // The flag joins the locals of the task that awaits this, read when it starts, not when it is
    // called.
    auto scoped = task::scope(detail::events_off_locals(), std::move(operation));
    if constexpr (std::is_void_v<T>) {
        co_await std::move(scoped);
    } else {
        co_return co_await std::move(scoped);
    }
}

/// Whether the running task is inside `without_events`.
[[nodiscard]] bool events_off() noexcept;

}  // namespace halvern::model::lifecycle
