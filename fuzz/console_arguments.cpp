// Command lines: the input's NUL-separated parts are the arguments after the program path. They
// are parsed as a run parses them, against an application of commands with every kind of
// argument; a failure is worded and reported as the console reports it, a success read back.

#include "check.hpp"

#include <halvern/console/application.hpp>
#include <halvern/console/arguments.hpp>
#include <halvern/console/command.hpp>
#include <halvern/console/commands.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/verbosity.hpp>

#include <string>
#include <vector>

namespace console = halvern::console;
namespace parser = halvern::console::parser;

namespace {

// The commands are never run: only their definitions matter.
struct Serve {
    // "port" accepts only integers from 0 to 65535, given as --port or -p.
    static parser::Command definition() {
        return parser::Command("serve")
            .about("Serve the application")
            .arg(parser::Arg("host").long_name("host").value_name("ADDRESS"))
            .arg(parser::Arg("port").long_name("port").short_name('p').integer(parser::IntegerRange{0, 65535}));
    }
    // The matches are ignored; only the definition is exercised.
    static std::expected<Serve, parser::ParseError> from_matches(const parser::Matches&) { return Serve{}; }
    halvern::task::Task<void> handle(console::Console&) { co_return; }
};

struct KeyGenerate {
    // The "key" alias and a --env that requires the "--env=value" form give the parser alias and
    // equals-sign paths to cover. env defaults to "local".
    static parser::Command definition() {
        return parser::Command("key:generate")
            .about("Set the application key")
            .alias("key")
            .arg(parser::flag("show"))
            .arg(parser::flag("force", 'f'))
            .arg(parser::Arg("env").long_name("env").require_equals().default_value("local"));
    }
    static std::expected<KeyGenerate, parser::ParseError> from_matches(const parser::Matches&) {
        return KeyGenerate{};
    }
    halvern::task::Task<void> handle(console::Console&) { co_return; }
};

struct PostsList {
    static parser::Command definition() {
        // This definition covers many parser paths: repeated positionals, a closed set of values,
        // appended options, a conflict between --limit and --all, a counted -l, and a subcommand
        // with a required argument.
        return parser::Command("posts:list")
            .about("List posts")
            .arg(parser::Arg("ids").num_args(0, 0).action(parser::ArgAction::append))
            .arg(parser::Arg("format").long_name("format").possible_values({"table", "json"}))
            .arg(parser::Arg("tag").long_name("tag").short_name('t').action(parser::ArgAction::append))
            .arg(parser::Arg("limit").long_name("limit").integer().conflicts_with("all"))
            .arg(parser::flag("all", 'a'))
            .arg(parser::Arg("level").short_name('l').action(parser::ArgAction::count))
            .subcommand(parser::Command("drafts").arg(parser::Arg("author").required()));
    }
    static std::expected<PostsList, parser::ParseError> from_matches(const parser::Matches&) {
        return PostsList{};
    }
    halvern::task::Task<void> handle(console::Console&) { co_return; }
};

struct Definitions {
    parser::Command application;
    parser::Command parse_copy;  // built once; each input parses a copy, as each run parses afresh
};

// Built on the first call and kept for the whole process. application is used for error reports,
// and parse_copy adds the local verbose option and is built once so that copies can parse
// directly.
const Definitions& definitions() {
    static const Definitions built = [] {
        console::Commands commands;
        commands.register_command<Serve>().register_command<KeyGenerate>().register_command<PostsList>();
        parser::Command application = console::application_command(commands, console::color::ColorMode::none);
        parser::Command parse_copy = console::arguments::with_local_verbose(application);
        parse_copy.build();
        return Definitions{std::move(application), std::move(parse_copy)};
    }();
    return built;
}

// Reads every entry and recurses into the chosen subcommand, so each accessor runs on whatever the
// parse produced.
void read_back(const parser::Matches& matches) {
    for (const auto& [id, match] : matches.entries()) {
        (void)matches.get_many(id);
        (void)matches.is_present(id);
    }
    if (auto chosen = matches.subcommand()) read_back(*chosen->second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // "journal" stands in argv[0]. The NUL-separated parts follow, capped so that the line holds
    // at most 64 entries. A final NUL leaves rest empty and adds no empty argument, but two NULs
    // in a row give an empty one.
    std::vector<std::string> line{"journal"};
    std::string_view rest = halvern::fuzz::text_of(data, size);
    while (!rest.empty() && line.size() < 64) {
        auto end = rest.find('\0');
        line.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // These calls run only to exercise their code, and their results are discarded.
    for (const auto& argument : line) (void)console::arguments::is_global_option(argument);
    (void)console::arguments::with_default_command(line, "serve");

    const parser::Command& application = definitions().application;
    // Each input parses its own copy, so no state from one parse carries into the next.
    parser::Command parse_copy = definitions().parse_copy;
    auto parsed = console::arguments::check_quiet_verbose(parse_copy, parse_copy.try_get_matches(line));
    if (!parsed) {
        // The property checked here is that every parse error has non-empty wording.
        HALVERN_FUZZ_CHECK(!console::arguments::error_text(parsed.error()).empty());
        console::Console output = console::Console::capturing();
        auto code = console::arguments::report_error(parsed.error(), application, "journal", line, output);
        (void)code;
        return 0;
    }
    (void)console::verbosity::from_matches(*parsed);
    read_back(*parsed);
    // A successful parse must have chosen a subcommand.
    HALVERN_FUZZ_CHECK(parsed->subcommand().has_value());
    return 0;
}
