/*
 * Defines the `help` command. With no argument it prints the full command list through
 * write_command_list. With a name it prints that command's help from the root command tree. An
 * unknown name is reported as an argument error carrying the root's styles and usage, and the
 * command exits with 2.
 */
#include <halvern/foundation/commands/help.hpp>

#include <halvern/console/console.hpp>
#include <halvern/console/run.hpp>
#include <halvern/foundation/commands/list.hpp>

#include <fmt/format.h>

namespace halvern::foundation::commands {

namespace parser = halvern::console::parser;

parser::Command Help::definition() {
    return parser::Command("help")
        .about("Display help for a command")
        .arg(parser::Arg("command").value_name("COMMAND").help("The command to describe; omit it to list all commands"));
}

std::expected<Help, parser::ParseError> Help::from_matches(const parser::Matches& matches) {
    return Help{matches.get_one("command")};
}

task::Task<halvern::console::ExitCode> Help::handle(halvern::console::Console& console) const {
    if (!command) {
        write_command_list(console);
        co_return 0;
    }
    const parser::Command root = halvern::console::commands();
    if (const parser::Command* found = root.find_subcommand(*command)) {
        // The true argument selects the form a single command's help uses, while the list renders
        // the root with false.
        console.styled_line(found->render_help(true));
        co_return 0;
    }
    // Built as a parser error so console.argument_error prints it in the same form as other parse
    // failures.
    auto failure = parser::ParseError::raw(parser::ErrorKind::invalid_subcommand,
                                           fmt::format("unknown command `{}`", *command));
    failure.insert(parser::ContextKind::invalid_subcommand, *command);
    failure.set_styles(root.get_styles());
    failure.insert(parser::ContextKind::usage, parser::StyledText{root.render_usage()});
    console.argument_error(failure);
    co_return 2;
}

}  // namespace halvern::foundation::commands
