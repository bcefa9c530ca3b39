#pragma once

#include <halvern/context/context.hpp>
#include <halvern/error/error.hpp>
#include <halvern/foundation/shutdown.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/task/task.hpp>

#include <source_location>
#include <string_view>
#include <utility>

namespace halvern::task {

/// What a tracked start gives: the runtime to spawn on and the shutdown guard the task owns.
struct TrackedStart {
    Runtime* runtime;
    foundation::shutdown::TrackGuard guard;
};

/// The status-500 error of work labelled `label` started where no runtime runs.
error::Error no_runtime_error(std::string_view label, NoRuntime reason,
                              std::source_location location = std::source_location::current());
/// The status-503 error of work labelled `label` started once the application is stopping.
error::Error shutting_down_error(std::string_view label,
                                 std::source_location location = std::source_location::current());

/// Finds the current runtime and takes a background guard from the application's tracker.
[[nodiscard]] Result<TrackedStart> start_tracked(const context::Context& context, std::string_view label);

/// Starts `work` as background work the shutdown knows about, in a clone of the caller's context
/// (without its service-build chain and after-commit scope). Returns once the task is spawned;
/// refuses (status 503) once the application is stopping, and (status 500) outside the runtime.
/// The work's error or panic is reported through the context; at the cut-off it is dropped.
/// Outside the application a panic.
[[nodiscard]] Result<> background(Task<Result<>> work,
                                  std::source_location location = std::source_location::current());

/// The body of a background task: races the work (under panic capture) against the cut-off, the
/// cut-off first; reports a failure; then releases the guard, then drops the context.
Task<void> run_reported(foundation::shutdown::TrackGuard guard, foundation::shutdown::Signal signal,
                        Task<Result<>> work, context::Context context);

/// Runs `work` unless the cut-off comes first (checked first); true when it was cut off.
Task<std::optional<Result<>>> run_until_cut_off(foundation::shutdown::Signal signal, Task<Result<>> work);

}  // namespace halvern::task
