#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace halvern::console {
class Console;
}

namespace halvern::foundation::commands {

/// `serve [--host <ADDRESS>] [--port <PORT>]`: serves the application over HTTP until stopped.
struct Serve {
    static constexpr bool long_running = true;

    /// The address and port to listen on, instead of the server configuration's.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;

    static halvern::console::parser::Command definition();
    static std::expected<Serve, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);

    /// Serves through the serve loop and its staged shutdown; needs the running application.
    /// Refuses a capturing console (exit code 1). An I/O failure gets the context
    /// "failed to serve on `{host}:{port}`".
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
};

}  // namespace halvern::foundation::commands
