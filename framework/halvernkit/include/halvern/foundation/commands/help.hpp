#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/task/task.hpp>

#include <expected>
#include <optional>
#include <string>

namespace halvern::console {
class Console;
}

namespace halvern::foundation::commands {

/// `help [COMMAND]`: the long help of one command, or without a name what `list` prints.
struct Help {
    /// The command to describe, by its name or one of its aliases.
    std::optional<std::string> command;

    static halvern::console::parser::Command definition();
    static std::expected<Help, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);
    /// Needs the application's context (its command set). Exit code 2, with the console's
    /// argument error "unknown command `{}`", when no command has the name.
    task::Task<halvern::console::ExitCode> handle(halvern::console::Console& console) const;
};

}  // namespace halvern::foundation::commands
