/*
 * Starts fire-and-forget work tied to the current context. background checks that there is a
 * runtime and that shutdown hasn't begun, and registers a tracking guard. It then spawns a
 * coroutine that runs the work until shutdown cuts it off, catches panics, reports a failure
 * through the context and then releases the guard.
 */
#include <halvern/task/background.hpp>

#include <halvern/errors/catch_panic.hpp>
#include <halvern/task/spawn.hpp>

#include <fmt/format.h>

namespace halvern::task {

error::Error no_runtime_error(std::string_view label, NoRuntime reason, std::source_location location) {
    return error::Error::internal(fmt::format("{} can't run without the async runtime: {}", label, reason), location);
}

error::Error shutting_down_error(std::string_view label, std::source_location location) {
    // Status 503, since the work is refused only because the application is shutting down.
    return error::Error::with_status(503, fmt::format("{} can't start while the application is shutting down", label),
                                     location);
}

Result<TrackedStart> start_tracked(const context::Context& context, std::string_view label) {
    auto runtime = Runtime::current();
    if (!runtime) return std::unexpected(no_runtime_error(label, runtime.error()));
    auto guard = context.track_background();
    // track_background gives nothing once shutdown has begun, and then no work starts.
    if (!guard) return std::unexpected(shutting_down_error(label));
    return TrackedStart{*runtime, *std::move(guard)};
}

Task<std::optional<Result<>>> run_until_cut_off(foundation::shutdown::Signal signal, Task<Result<>> work) {
    // A panic in the work becomes an error, and the result is an empty optional when shutdown cuts
    // the work off.
    co_return co_await foundation::shutdown::until_cut_off(std::move(signal), errors::panic::catch_(std::move(work)));
}

Task<void> run_reported(foundation::shutdown::TrackGuard guard, foundation::shutdown::Signal signal,
                        Task<Result<>> work, context::Context context) {
    auto outcome = co_await run_until_cut_off(std::move(signal), std::move(work));
    // Only work that finished with an error is reported; success and a cut-off stay silent.
    if (outcome && !*outcome) context.report(std::move(*outcome).error());
    // The report is over before the guard goes, so a drained shutdown never cuts a report short;
    // the context goes last.
    outcome.reset();
    guard.release();
}

Result<> background(Task<Result<>> work, std::source_location location) {
    auto caller = context::Context::expect_current("halvern::task::background()", location);
    auto started = start_tracked(caller, "background tasks");
    if (!started) return std::unexpected(std::move(started).error());
    // The work runs on a copy of the caller's context with its chain and after-commit parts
    // removed.
    auto context = caller.without_chain().without_after_commit();
    auto signal = context.shutdown_signal();
    auto body = run_reported(std::move(started->guard), std::move(signal), std::move(work), context);
    (void)spawn_on(*started->runtime, current_locals_ptr(), context.scope(std::move(body)));
    // Success means only that the work was started, not that it succeeded.
    return {};
}

}  // namespace halvern::task
