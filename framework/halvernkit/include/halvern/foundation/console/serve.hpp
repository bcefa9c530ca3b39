#pragma once

#include <halvern/error/error.hpp>
#include <halvern/foundation/kernel.hpp>
#include <halvern/http/server.hpp>
#include <halvern/task/task.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The serve loop: binds the listener, serves HTTP through the kernel until the process is asked to
// stop, then stops in stages against SERVER_SHUTDOWN_TIMEOUT.
namespace halvern::foundation::console {

/// The operator's lines, as the `serve` command's console writes them (info and warning kinds).
struct ServeOutput {
    std::function<void(std::string_view)> info{};
    std::function<void(std::string_view)> warning{};
};

/// What the serve loop needs from the rest of the application; every hook may be empty.
struct ServeHooks {
    /// Completes at the next interrupt or terminate request (the console's
    /// `armed_shutdown_signal`); called before the server announces itself.
    std::function<task::Task<void>()> shutdown_signal{};
    /// Starts the application's ticks on a new context; stops them.
    std::function<void()> start_ticks{};
    std::function<task::Task<void>()> stop_ticks{};
    /// Closes the database pools when the application has them.
    std::function<task::Task<void>()> close_pools{};
    /// The shutdown sequence run after every command; it does nothing once serving has stopped.
    std::function<task::Task<void>()> shutdown_sequence{};
};

/// Serves on `host`:`port` until stopped, then runs the shutdown sequence. Fails when the
/// application can't boot ("the application failed to boot", the boot error as its source), when
/// nothing can be bound, or when the server ends with an error. The caller has already refused to
/// serve with authentication-page problems.
[[nodiscard]] task::Task<Result<>> serve(std::shared_ptr<const kernel::Kernel> kernel, std::string host,
                                         std::uint16_t port, ServeOutput output, ServeHooks hooks);

/// Boots, binds and runs `serve_loop`.
[[nodiscard]] task::Task<Result<>> serve_until_signal(std::shared_ptr<const kernel::Kernel> kernel, std::string host,
                                                      std::uint16_t port, ServeOutput output, ServeHooks hooks);

/// Serves on a bound server: prints the running line, stops gracefully on the shutdown signal and
/// cuts off what is still running after the shutdown timeout.
[[nodiscard]] task::Task<Result<>> serve_loop(std::shared_ptr<const kernel::Kernel> kernel,
                                              std::shared_ptr<http::server::Server> server, ServeOutput output,
                                              ServeHooks hooks);

/// A duration in compact units: "20s", "1m 30s", "1h", "250ms"; "0s" for zero.
[[nodiscard]] std::string compact_duration(std::chrono::nanoseconds duration);

}  // namespace halvern::foundation::console
