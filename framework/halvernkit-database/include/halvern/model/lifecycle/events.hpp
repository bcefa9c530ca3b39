#pragma once

#include <halvern/error/error.hpp>
#include <halvern/model/lifecycle/changes.hpp>
#include <halvern/model/lifecycle/dispatch.hpp>
#include <halvern/model/lifecycle/without_events.hpp>
#include <halvern/task/task.hpp>

#include <source_location>
#include <utility>

// The events a model write announces once its statement has run. Each is a plain value owning
// its model copies; listeners are registered under the event's full type name.
namespace halvern::model::lifecycle {

/// A row was inserted: the new model as read back, before the create's later steps.
template <class M>
struct Created {
    M model;
};

/// An update wrote at least one column: the model as stored, and what changed.
template <class M>
struct Updated {
    M model;
    Changes<M> changes;
};

/// A delete ran (whatever the number of rows it removed): the model as the caller held it.
template <class M>
struct Deleted {
    M model;
};

/// Dispatches `event` when awaited, or, inside `without_events`, drops it and succeeds. The
/// dispatcher's or a listener's error is returned unchanged.
template <class E>
task::Task<Result<void>> fire(E event, std::source_location caller = std::source_location::current()) {
    if (events_off()) co_return Result<void>{};
    // Awaitables are built in a statement of their own: g++ 12 may destroy a temporary argument of
    // a coroutine call inside a co_await expression twice.
    auto dispatched = dispatch(AnyEvent::of(std::move(event)), caller);
    co_return co_await std::move(dispatched);
}

}  // namespace halvern::model::lifecycle
