/*
 * Defines the console's reserved global options (no-interaction `-n`, quiet `-q`, counted verbose
 * `-v`) and the checks around them. It recognises a raw argument as one of them, refuses commands
 * that redefine them, reports quiet with any verbose as an argument conflict and makes verbose
 * local on every command level. It also inserts a default command after leading global options and
 * turns parsed matches into a verbosity level by summing the verbose counts of all levels.
 */
#include <halvern/console/arguments.hpp>
#include <halvern/console/verbosity.hpp>
#include <halvern/str/utf8.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace halvern::console::arguments {

// Invalid UTF-8 is never global. A long form must match a reserved long name exactly, so
// "--verbose=x" doesn't; a short form is one dash followed by only n, q and v, so "-vvq" is global
// while "-vx" and "-" are not.
bool is_global_option(std::string_view raw) {
    if (!str::utf8::is_valid(raw)) return false;
    if (raw.starts_with("--")) {
        const auto name = raw.substr(2);
        return std::any_of(kReservedOptions.begin(), kReservedOptions.end(),
                           [&](const ReservedOption& option) { return option.long_name == name; });
    }
    if (raw.size() < 2 || raw[0] != '-') return false;
    return std::all_of(raw.begin() + 1, raw.end(), [](char c) { return c == 'n' || c == 'q' || c == 'v'; });
}

// The count action makes each `-v` add one; display order 997 places it between quiet (996) and
// no-interaction (998).
parser::Arg verbose_option() {
    return parser::Arg("verbose")
        .long_name("verbose")
        .short_name('v')
        .global()
        .display_order(997)
        .action(parser::ArgAction::count)
        .help("Increase output detail (-v, -vv, -vvv)");
}

std::vector<parser::Arg> global_options() {
    return {
        parser::flag("no-interaction", 'n').global().display_order(998).help("Use prompt defaults without asking questions"),
        parser::flag("quiet", 'q').global().display_order(996).conflicts_with("verbose").help("Show errors only"),
        verbose_option(),
    };
}

// Every level, subcommands recursively, ends up with its own non-global verbose: an existing one
// is made local, a missing one is added. Each level then counts its own `-v`, which
// `verbose_count` sums.
parser::Command with_local_verbose(parser::Command command) {
    if (auto* verbose = command.find_arg("verbose")) {
        verbose->global(false);
    } else {
        command.arg(verbose_option().global(false));
    }
    for (auto& sub : command.subcommands_mut()) sub = with_local_verbose(std::move(sub));
    return command;
}

// Builds the failure in the form `conflict_message` reads, an invalid `--quiet` with the prior
// list {"--verbose"}, styled like the parse copy and with empty usage text.
parser::ParseError quiet_verbose_conflict(const parser::Command& parse_copy) {
    parser::ParseError failure(parser::ErrorKind::argument_conflict);
    failure.set_styles(parse_copy.get_styles());
    failure.insert(parser::ContextKind::invalid_arg, std::string("--quiet"));
    failure.insert(parser::ContextKind::prior_arg, std::vector<std::string>{"--verbose"});
    failure.insert(parser::ContextKind::usage, parser::StyledText{});
    return failure;
}

// Quiet together with a `-v` on any level is turned into the conflict; a failed parse and other
// successes pass through unchanged.
std::expected<parser::Matches, parser::ParseError> check_quiet_verbose(
    const parser::Command& parse_copy, std::expected<parser::Matches, parser::ParseError> parsed) {
    if (parsed && parsed->get_flag("quiet") && verbosity::verbose_count(*parsed) != 0) {
        return std::unexpected(quiet_verbose_conflict(parse_copy));
    }
    return parsed;
}

// An argument collides when its id, long name, short letter or any alias matches a reserved entry.
bool uses_reserved_option(const parser::Arg& arg) {
    const auto reserved_long = [](std::string_view name) {
        return std::any_of(kReservedOptions.begin(), kReservedOptions.end(),
                           [&](const ReservedOption& option) { return option.long_name == name; });
    };
    const auto reserved_short = [](char letter) {
        return std::any_of(kReservedOptions.begin(), kReservedOptions.end(),
                           [&](const ReservedOption& option) { return option.short_name == letter; });
    };
    return reserved_long(arg.id_) || (arg.long_ && reserved_long(*arg.long_)) ||
           (arg.short_ && reserved_short(*arg.short_)) ||
           std::any_of(arg.long_aliases_.begin(), arg.long_aliases_.end(), reserved_long) ||
           std::any_of(arg.short_aliases_.begin(), arg.short_aliases_.end(), reserved_short);
}

// Checks a command's own arguments before its subcommands, depth first, and reports only the first
// collision found.
std::expected<void, std::string> check_reserved(const parser::Command& command) {
    for (const auto& arg : command.args()) {
        if (uses_reserved_option(arg)) {
            return std::unexpected(fmt::format(
                "command `{}` defines argument `{}`, which conflicts with the console's reserved quiet, verbose, or "
                "no-interaction options; remove it and use `Console::verbosity()` or `Console::is_interactive()` instead",
                command.name(), arg.id_));
        }
    }
    for (const auto& sub : command.subcommands()) {
        if (auto checked = check_reserved(sub); !checked) return checked;
    }
    return {};
}

// Skips leading global options, then inserts `command` when nothing follows or when the next
// argument is another option other than help or version. With "list": ["-v"] gives ["-v", "list"],
// ["-v", "--foo"] gives ["-v", "list", "--foo"], and ["-v", "build"] or ["--help"] stay unchanged.
std::vector<std::string> with_default_command(std::vector<std::string> arguments, std::string_view command) {
    auto at = std::find_if_not(arguments.begin(), arguments.end(), [](const std::string& a) { return is_global_option(a); });
    const bool insert = at == arguments.end() ||
                        (str::utf8::is_valid(*at) && at->starts_with('-') && *at != "-h" && *at != "--help" &&
                         *at != "-V" && *at != "--version");
    if (insert) arguments.insert(at, std::string(command));
    return arguments;
}

}  // namespace halvern::console::arguments

namespace halvern::console::verbosity {

// Follows the chain of subcommand matches, adding the count only where a level declares verbose;
// "-v sub -vv" gives 3. The sum is kept in an unsigned value and clamped to 255.
std::uint8_t verbose_count(const parser::Matches& matches) {
    unsigned total = 0;
    const parser::Matches* level = &matches;
    while (level != nullptr) {
        if (level->declares("verbose")) total += level->get_count("verbose");
        const auto sub = level->subcommand();
        level = sub ? sub->second : nullptr;
    }
    return static_cast<std::uint8_t>(std::min(total, 255u));
}

Verbosity from_matches(const parser::Matches& matches) {
    // Quiet is read only on the top level and only when declared; it overrides any verbose count.
    if (matches.declares("quiet") && matches.get_flag("quiet")) return Verbosity::quiet;
    switch (verbose_count(matches)) {
        case 0: return Verbosity::normal;
        case 1: return Verbosity::verbose;
        case 2: return Verbosity::very_verbose;
        default: return Verbosity::debug;
    }
}

}  // namespace halvern::console::verbosity
