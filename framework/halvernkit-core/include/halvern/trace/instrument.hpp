#pragma once

#include <halvern/task/spawn.hpp>
#include <halvern/task/task.hpp>
#include <halvern/trace/span.hpp>

#include <utility>

namespace halvern::trace {

namespace detail {
/// Gives `span` the task-local slot that makes it the current span of a task.
task::LocalsPtr locals_with_span(const Span& span);
/// `base` (or no locals when null) with `span` in that slot.
task::LocalsPtr locals_with_span(const task::Locals* base, const Span& span);
/// Puts `span` in that slot of `locals`, a bundle not shared yet.
void set_span(task::Locals& locals, const Span& span);
}  // namespace detail

/// Runs `task` with `span` as its current span across every `co_await`; tasks it spawns inherit
/// it as their parent span. A disabled span leaves the current span as it is.
template <class T>
task::Task<T> instrument(Span span, task::Task<T> inner) {
    if (span.is_disabled()) return inner;
    return task::scope(detail::locals_with_span(span), std::move(inner));
}

}  // namespace halvern::trace
