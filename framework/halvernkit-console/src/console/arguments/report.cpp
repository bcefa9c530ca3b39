/*
 * Turns a failed parse into console output and an exit code, and words argument names, validation
 * causes and value lists for messages. report_error builds a copy of the application under the
 * program name and uses help_target to walk the command line to the subcommand the user reached.
 * For ordinary errors it prints the error with that subcommand's usage. For help and version
 * requests it first reparses leniently, with help_and_version applied, so verbosity flags still
 * take effect before help is printed. help_and_version turns the automatic help and version flags
 * into plain boolean flags on every level, so the lenient parse doesn't stop at them.
 */
#include <halvern/console/arguments.hpp>
#include <halvern/console/console.hpp>
#include <halvern/str/utf8.hpp>

#include <fmt/format.h>

namespace halvern::console::arguments {

namespace {

// True for the four actions that end a parse early to show help or version.
bool is_help_or_version(parser::ArgAction action) {
    return action == parser::ArgAction::help || action == parser::ArgAction::help_short ||
           action == parser::ArgAction::help_long || action == parser::ArgAction::version;
}

}  // namespace

parser::Command help_and_version(parser::Command command) {
    // Help and version are declared only where the command would add them itself and no argument
    // already uses that id; version also needs a version string.
    if (!command.is_help_flag_disabled() && command.find_arg("help") == nullptr) {
        command.arg(parser::Arg("help").long_name("help").short_name('h').action(parser::ArgAction::set_true));
    }
    if (!command.is_version_flag_disabled() && command.get_version() && command.find_arg("version") == nullptr) {
        command.arg(parser::Arg("version").long_name("version").short_name('V').action(parser::ArgAction::set_true));
    }
    // With the automatic flags disabled, build won't add the action-carrying versions again, and
    // the loop below demotes any that exist, so -h and -V only record true.
    command.disable_help_flag().disable_version_flag();
    for (auto& arg : command.args_mut()) {
        if (is_help_or_version(arg.action_)) arg.action(parser::ArgAction::set_true);
    }
    // Applied recursively so every nested subcommand is treated the same way.
    for (auto& sub : command.subcommands_mut()) sub = help_and_version(std::move(sub));
    return command;
}

const parser::Command& help_target(const parser::Command& command, const std::vector<std::string>& line) {
    const parser::Command* current = &command;
    // Starts at 1 to skip the program name. Each token naming a subcommand of the current level,
    // by name or alias, descends one level; options, values and other tokens are passed over. For
    // `app cache clear --force` the result is clear.
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (!str::utf8::is_valid(line[i])) continue;
        if (const auto* sub = current->find_subcommand(line[i])) current = sub;
    }
    return *current;
}

ExitCode report_error(const parser::ParseError& failure, const parser::Command& application,
                      std::string_view program, const std::vector<std::string>& line, Console& console) {
    // 0 for help and version requests, 2 for every other kind.
    const auto exit_code = static_cast<ExitCode>(failure.exit_code());
    parser::Command help_copy = application;
    help_copy.bin_name(std::string(program));
    // Building adds the automatic flags and gives each subcommand its full `program sub` binary
    // name, which the usage and help below show.
    help_copy.build();
    const parser::Command& target = help_target(help_copy, line);

    const auto kind = failure.kind();
    if (kind != parser::ErrorKind::display_help && kind != parser::ErrorKind::display_version) {
        parser::ParseError reported = failure;
        // Usage is replaced by the reached subcommand's only when the error already carries usage;
        // errors without usage stay without it.
        if (reported.get(parser::ContextKind::usage) != nullptr) {
            reported.insert(parser::ContextKind::usage, parser::StyledText{target.render_usage()});
        }
        console.argument_error(reported);
        return exit_code;
    }

    // This second parse ignores errors and serves only to read verbosity; if it fails, the stored
    // message is printed at the current verbosity.
    parser::Command lenient = help_and_version(with_local_verbose(application));
    lenient.ignore_errors();
    if (auto parsed = lenient.try_get_matches(line)) {
        console.set_verbosity(verbosity::from_matches(*parsed));
        if (kind == parser::ErrorKind::display_help) {
            console.styled_line(target.render_help(parsed->subcommand().has_value()));
            return exit_code;
        }
    }
    // Reached for version requests and when the lenient parse fails; for both display kinds render
    // returns the stored message.
    console.styled_line(failure.render());
    return exit_code;
}

// Options keep their dashed name up to the first space or `=`, minus a trailing `...`:
// `--output=FILE` gives `--output`. Positionals lose surrounding brackets and dots and get angle
// brackets, so `[name]...` gives `<name>`; text made only of those characters gives `<>`.
std::string argument_label(std::string_view argument) {
    if (argument.starts_with('-')) {
        auto label = argument.substr(0, argument.find_first_of(" ="));
        if (label.ends_with("...")) label.remove_suffix(3);
        return std::string(label);
    }
    constexpr std::string_view kTrim = "[]<>.";
    const auto first = argument.find_first_not_of(kTrim);
    if (first == std::string_view::npos) return "<>";
    const auto last = argument.find_last_not_of(kTrim);
    return fmt::format("<{}>", argument.substr(first, last - first + 1));
}

// Integer parse failures get a fixed phrase. Text of the form `X is not in A..=B` is reworded, so
// `12 is not in 1..=10` becomes `expected a number from 1 to 10`; other text is returned
// unchanged.
std::string validation_text(const parser::ValidationCause& cause) {
    if (std::holds_alternative<parser::IntegerParseError>(cause)) return "expected a whole number";
    const auto& text = std::get<std::string>(cause);
    constexpr std::string_view kNotIn = " is not in ";
    const auto at = text.find(kNotIn);
    if (at == std::string::npos) return text;
    const auto rest = std::string_view(text).substr(at + kNotIn.size());
    const auto dots = rest.find("..=");
    if (dots == std::string_view::npos) return text;
    return fmt::format("expected a number from {} to {}", rest.substr(0, dots), rest.substr(dots + 3));
}

// Empty when the key holds no list or an empty one; otherwise a new line with the heading and the
// values joined by commas, such as `values: a, b`.
std::string listed_values(const parser::ParseError& failure, parser::ContextKind key, std::string_view heading) {
    const auto* list = failure.get_list(key);
    if (list == nullptr || list->empty()) return {};
    return fmt::format("\n{}: {}", heading, fmt::join(*list, ", "));
}

}  // namespace halvern::console::arguments

namespace halvern::console {

void Console::argument_error(const parser::ParseError& failure) { error(arguments::error_text(failure)); }

}  // namespace halvern::console
