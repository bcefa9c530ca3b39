#pragma once

#include <halvern/console/command.hpp>
#include <halvern/console/commands.hpp>
#include <halvern/console/console.hpp>

#include <string>

// Small command types for the console's tests.
namespace halvern::console::testing_commands {

/// `greet [--name <NAME>] [--times <N>]`: writes one line per time; exit code 0.
struct Greet {
    std::string name;
    std::int64_t times = 1;
    static parser::Command definition();
    static std::expected<Greet, parser::ParseError> from_matches(const parser::Matches& matches);
    task::Task<void> handle(Console& console);
};

/// `fail`: fails with the error "the command failed".
struct Fail {
    static parser::Command definition() { return parser::Command("fail").about("Always fails"); }
    static std::expected<Fail, parser::ParseError> from_matches(const parser::Matches&) { return Fail{}; }
    task::Task<Result<void>> handle(Console& console);
};

/// `exit:code <CODE>`: yields the given exit code.
struct ExitWith {
    ExitCode code = 0;
    static parser::Command definition();
    static std::expected<ExitWith, parser::ParseError> from_matches(const parser::Matches& matches);
    task::Task<ExitCode> handle(Console& console);
};

/// `serve`: a long-running stand-in that writes "serving".
struct Serve {
    static constexpr bool long_running = true;
    static parser::Command definition() { return parser::Command("serve").about("Serve the application"); }
    static std::expected<Serve, parser::ParseError> from_matches(const parser::Matches&) { return Serve{}; }
    task::Task<Result<ExitCode>> handle(Console& console);
};

/// A command set of the four, in that order.
Commands test_set();

}  // namespace halvern::console::testing_commands
