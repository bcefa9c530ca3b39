#pragma once

#include <halvern/error/error.hpp>
#include <halvern/event/event_type.hpp>
#include <halvern/task/task.hpp>

#include <source_location>
#include <utility>

// Dispatching an event from code running inside the application.
namespace halvern::event {

/// The dispatch hook among the application state's built-ins: runs `dispatch_erased` with default
/// options. The events service provider puts it there.
struct Dispatch {
    task::Task<Result<>> (*run)(EventType type, SharedEvent event, std::source_location location);
};

/// The body of every dispatch: the current event fake, then broadcasting, then the listeners;
/// inside a transaction, broadcasting and the listeners not flagged immediate wait for its commit.
/// Panics outside the application and when no dispatcher is registered.
[[nodiscard]] task::Task<Result<>> dispatch_erased(DispatchOptions options, EventType type, SharedEvent event,
                                                   std::source_location location = std::source_location::current());

/// The hook: `dispatch_erased` with default options.
[[nodiscard]] task::Task<Result<>> dispatch_hooked(EventType type, SharedEvent event, std::source_location location);

namespace detail {
[[nodiscard]] task::Task<Result<>> dispatch_through_hook(EventType type, SharedEvent event,
                                                         std::source_location location);
}

/// Dispatches `event` through the application's dispatch hook: success, or the first error of
/// broadcasting or a listener. Outside the application it panics naming
/// "halvern::event::dispatch()".
template <class E>
[[nodiscard]] task::Task<Result<>> dispatch(E event, std::source_location location = std::source_location::current()) {
    return detail::dispatch_through_hook(EventType::of<E>(), SharedEvent::of(std::move(event)), location);
}

/// Dispatches `event` with `options`, straight to `dispatch_erased`, without the hook.
template <class E>
[[nodiscard]] task::Task<Result<>> dispatch_with(E event, DispatchOptions options,
                                                 std::source_location location = std::source_location::current()) {
    return dispatch_erased(std::move(options), EventType::of<E>(), SharedEvent::of(std::move(event)), location);
}

}  // namespace halvern::event
