/*
 * Declares the `queue:clear` command as a value type: `definition` describes its command line,
 * `from_matches` turns parsed matches into a `Clear` or a parse error, and `handle` or `run` carry
 * it out. `run` takes the queue manager as an argument, like the other queue commands.
 */
#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace halvern::console {
// Only forward-declared: this header uses `Console` by reference and `QueueManager` through
// `shared_ptr`, so their full definitions aren't needed here.
class Console;
}
namespace halvern::queue {
class QueueManager;
}

namespace halvern::queue::commands {

/// `queue:clear`: deletes every job of one queue, whatever its state, without asking.
struct Clear {
    std::optional<std::string> connection;
    std::optional<std::string> queue;

    static halvern::console::parser::Command definition();
    static std::expected<Clear, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
    // Both answer an exit code inside a `Result`, so a failure can come back as an error value
    // rather than only as a nonzero code.
    task::Task<Result<halvern::console::ExitCode>> run(std::shared_ptr<QueueManager> manager,
                                                      halvern::console::Console& console) const;
};

}  // namespace halvern::queue::commands
