#pragma once

#include <halvern/console/parser/command.hpp>
#include <halvern/task/task.hpp>

#include <expected>

namespace halvern::console {
class Console;
}

namespace halvern::foundation::commands {

/// `list`: prints the short help of the application's command set on standard output.
struct List {
    static halvern::console::parser::Command definition();
    static std::expected<List, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);
    /// Needs the application's context (its command set).
    task::Task<void> handle(halvern::console::Console& console) const;
};

/// Writes the application's short help, as `list` and a bare `help` do.
void write_command_list(halvern::console::Console& console);

}  // namespace halvern::foundation::commands
