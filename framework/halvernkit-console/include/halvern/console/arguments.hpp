#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::console {
class Console;
}

/// The console's side of the command line: the global options every command accepts, how `-v` is
/// counted per level, the reserved-option check, and the console's own wording of parse failures.
namespace halvern::console::arguments {

/// A reserved option: its long name and short letter.
struct ReservedOption {
    std::string_view long_name;
    char short_name;
};

/// The options no command may define: "no-interaction" (-n), "quiet" (-q), "verbose" (-v).
inline constexpr std::array<ReservedOption, 3> kReservedOptions = {{{"no-interaction", 'n'}, {"quiet", 'q'}, {"verbose", 'v'}}};

/// Whether a raw argument is a global option: "--no-interaction", "--quiet", "--verbose", or a
/// dash followed only by the letters n, q and v ("-v", "-vv", "-nq"). Not for invalid UTF-8.
[[nodiscard]] bool is_global_option(std::string_view raw);

/// The three global options in their order: no-interaction, quiet (conflicts with verbose),
/// verbose (counted).
[[nodiscard]] std::vector<parser::Arg> global_options();
[[nodiscard]] parser::Arg verbose_option();

/// Gives every command level its own, non-global `-v` counter.
[[nodiscard]] parser::Command with_local_verbose(parser::Command command);

/// `parsed` unchanged, or the quiet/verbose conflict when "--quiet" and some `-v` were given.
[[nodiscard]] std::expected<parser::Matches, parser::ParseError> check_quiet_verbose(
    const parser::Command& parse_copy, std::expected<parser::Matches, parser::ParseError> parsed);
[[nodiscard]] parser::ParseError quiet_verbose_conflict(const parser::Command& parse_copy);

/// The reserved-option message for the first argument (depth-first) that uses a reserved name.
[[nodiscard]] std::expected<void, std::string> check_reserved(const parser::Command& command);
[[nodiscard]] bool uses_reserved_option(const parser::Arg& arg);

/// Prints help, the version or the error for a parse failure and returns the exit code (0 for
/// help and version, 2 otherwise). `line` is the whole command line, program path first.
ExitCode report_error(const parser::ParseError& failure, const parser::Command& application,
                      std::string_view program, const std::vector<std::string>& line, Console& console);
/// Makes help and version plain flags everywhere, so a lenient parse reads the whole line.
[[nodiscard]] parser::Command help_and_version(parser::Command command);
/// The command the line names (wherever its name stands), in the built `command`.
[[nodiscard]] const parser::Command& help_target(const parser::Command& command, const std::vector<std::string>& line);
/// The printed message of a failure: the console's own first sentence, the usage, the hint.
[[nodiscard]] std::string error_text(const parser::ParseError& failure);
/// The console's own first sentence for a failure, when it has one.
[[nodiscard]] std::optional<std::string> parse(const parser::ParseError& failure);
/// "--sleep <SECONDS>" as "--sleep", "[IDS]..." as "<IDS>".
[[nodiscard]] std::string argument_label(std::string_view argument);
[[nodiscard]] std::string validation_text(const parser::ValidationCause& cause);
/// "\n{heading}: a, b" for a non-empty list under `key`, else the empty text.
[[nodiscard]] std::string listed_values(const parser::ParseError& failure, parser::ContextKind key, std::string_view heading);

/// The process's own command line with `command` inserted after the leading global options when
/// nothing follows them or an option other than help and version does. Only for the process's
/// own line: lines that commands run through the runner get nothing inserted.
[[nodiscard]] std::vector<std::string> with_default_command(std::vector<std::string> arguments, std::string_view command);

}  // namespace halvern::console::arguments
