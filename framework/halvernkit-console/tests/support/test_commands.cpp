/*
 * Defines the small commands the console tests dispatch. Each pairs a parser definition with
 * from_matches, which builds the command value from parsed arguments, and a handle coroutine the
 * console runs. Their handle return types differ, so the tests cover every result shape.
 */
#include "support/test_commands.hpp"

namespace halvern::console::testing_commands {

parser::Command Greet::definition() {
    return parser::Command("greet")
        .about("Say hello")
        .arg(parser::Arg("name").long_name("name").value_name("NAME").default_value("world"))
        .arg(parser::Arg("times").long_name("times").integer(parser::IntegerRange{1, 5}).default_value("1"));
}

std::expected<Greet, parser::ParseError> Greet::from_matches(const parser::Matches& matches) {
    // Both dereferences hold because name and times have defaults. The integer range keeps times
    // within 1 through 5.
    return Greet{*matches.get_one("name"), *matches.get_integer("times")};
}

task::Task<void> Greet::handle(Console& console) {
    // With --times 3 and no --name, this writes "hello world" three times.
    for (std::int64_t i = 0; i < times; ++i) console.line("hello " + name);
    co_return;
}

task::Task<Result<void>> Fail::handle(Console&) { co_return std::unexpected(error::Error::msg("the command failed")); }

parser::Command ExitWith::definition() {
    // code is required, so from_matches can dereference its value.
    return parser::Command("exit:code").about("Exit with a code").arg(parser::Arg("code").required().integer());
}

std::expected<ExitWith, parser::ParseError> ExitWith::from_matches(const parser::Matches& matches) {
    return ExitWith{static_cast<ExitCode>(*matches.get_integer("code"))};
}

task::Task<ExitCode> ExitWith::handle(Console&) { co_return code; }

task::Task<Result<ExitCode>> Serve::handle(Console& console) {
    console.line("serving");
    co_return ExitCode{0};
}

Commands test_set() {
    Commands commands;
    // Registration order is the order test_set documents.
    commands.register_command<Greet>().register_command<Fail>().register_command<ExitWith>().register_command<Serve>();
    return commands;
}

}  // namespace halvern::console::testing_commands
