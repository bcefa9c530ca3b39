/*
 * Defines the `list` command, which takes no arguments and prints the root command tree's help.
 * write_command_list is shared with `help` run without a command name.
 */
#include <halvern/foundation/commands/list.hpp>

#include <halvern/console/console.hpp>
#include <halvern/console/run.hpp>

namespace halvern::foundation::commands {

halvern::console::parser::Command List::definition() {
    return halvern::console::parser::Command("list").about("List the available commands");
}

std::expected<List, halvern::console::parser::ParseError> List::from_matches(
    const halvern::console::parser::Matches&) {
    return List{};
}

task::Task<void> List::handle(halvern::console::Console& console) const {
    write_command_list(console);
    co_return;
}

void write_command_list(halvern::console::Console& console) {
    console.styled_line(halvern::console::commands().render_help(false));
}

}  // namespace halvern::foundation::commands
