/*
 * Runs one command-line invocation: the line is parsed against the application command built from
 * the registered commands, verbosity and no-interaction are applied to the console, a built help
 * command is stored in the context's ConsoleState, and the chosen handler runs raced against a
 * signal listener. ConsoleState and CommandSetCell are mutex-guarded cells where the first value
 * stored wins. commands() and Console::argument_conflict read that help back, falling back to a
 * command built from the filled command set.
 */
#include <halvern/console/run.hpp>

#include <halvern/console/application.hpp>
#include <halvern/console/arguments.hpp>
#include <halvern/console/commands.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/signals.hpp>
#include <halvern/context/context.hpp>
#include <halvern/panic.hpp>

namespace halvern::console {

void ConsoleState::set_help(parser::Command help) {
    std::lock_guard lock(mutex_);
    // Later calls keep the first help command.
    if (!help_) help_ = std::move(help);
}

std::optional<parser::Command> ConsoleState::help() const {
    std::lock_guard lock(mutex_);
    return help_;
}

void CommandSetCell::fill(std::shared_ptr<const Commands> commands) {
    std::lock_guard lock(mutex_);
    if (!commands_) commands_ = std::move(commands);
}

std::shared_ptr<const Commands> CommandSetCell::get() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

task::Task<Result<ExitCode>> run(const Commands& commands, std::string program, std::vector<std::string> arguments,
                                 Console& console, RunRecord& record) {
    const parser::Command application = application_command(commands);
    parser::Command parse_copy = arguments::with_local_verbose(application);
    std::vector<std::string> line;
    line.reserve(arguments.size() + 1);
    // The program goes first, the way the parser reads an argument vector.
    line.push_back(std::move(program));
    for (auto& argument : arguments) line.push_back(std::move(argument));

    auto parsed = arguments::check_quiet_verbose(parse_copy, parse_copy.try_get_matches(line));
    const std::string program_name = parse_copy.get_bin_name().value_or("app");
    // Parse errors return their reported exit code before any console setting changes.
    if (!parsed) co_return arguments::report_error(parsed.error(), application, program_name, line, console);

    console.set_verbosity(verbosity::from_matches(*parsed));
    if (parsed->get_flag("no-interaction")) console.set_no_interaction();
    auto chosen = parsed->take_subcommand();
    if (!chosen) halvern::panic("a subcommand is required");
    const CommandEntry* entry = commands.find(chosen->first);
    if (entry == nullptr) halvern::panic("the parser accepts only registered commands");

    // Copied from the application without the local verbose option, named after the program and
    // built, so commands() returns it ready for use.
    parser::Command help_copy = application;
    help_copy.bin_name(program_name);
    help_copy.build();
    context::Context::expect_current("console command execution").local<ConsoleState>()->set_help(std::move(help_copy));

    // Long-running commands get no span in the record.
    if (!entry->long_running) {
        const auto& name = chosen->first;
        record.span = trace::span(trace::Level::info, "halvern::console", "command",
                                  {{"command", name}, {"otel.name", name}, {"otel.status_code", trace::Empty{}},
                                   {"process.exit.code", trace::Empty{}}});
    }
    auto listener = co_await signals::attach(console);
    co_return co_await signals::run_with_listener(entry->handler(std::move(chosen->second), console), std::move(listener));
}

parser::Command commands() {
    const auto context = context::Context::expect_current("halvern::console::commands()");
    if (auto help = context.local<ConsoleState>()->help()) return *help;
    const auto set = context.local<CommandSetCell>()->get();
    // With no command set filled, an application with no commands is built.
    parser::Command application = application_command(set ? *set : Commands());
    application.build();
    return application;
}

ExitCode Console::argument_conflict(std::string_view command, std::string message) {
    parser::Command application = console::commands();
    const parser::Command* target = application.find_subcommand(command);
    if (target == nullptr) target = &application;
    auto failure = parser::ParseError::raw(parser::ErrorKind::argument_conflict, std::move(message));
    failure.set_styles(target->get_styles());
    failure.insert(parser::ContextKind::usage, parser::StyledText{target->render_usage()});
    argument_error(failure);
    // The exit code for argument errors.
    return 2;
}

}  // namespace halvern::console
