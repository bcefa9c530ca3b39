/*
 * Runs one console command line inside a fresh application context. The application boots first,
 * and the line defaults to `serve` when it comes from the process. The application, an in-process
 * runner and the command set are then published into context locals, and the command runs. Errors
 * are mapped to exit codes, and the result is recorded on the command's span and logged with its
 * duration. After a process command, `handle_command` runs the staged shutdown. `runs_long` and
 * `error_chain_message` are helpers for deciding whether a line names a long-running command and
 * for flattening error chains.
 */
#include <halvern/foundation/console/kernel.hpp>

#include <halvern/console/commands.hpp>
#include <halvern/console/io_failure.hpp>
#include <halvern/console/prompt.hpp>
#include <halvern/console/run.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/errors/catch_panic.hpp>
#include <halvern/errors/error_handler.hpp>
#include <halvern/foundation/console/shutdown.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/trace/span.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <string_view>

namespace halvern::foundation::console {
namespace {

using halvern::console::Console;

// Long flags must match exactly; short ones may cluster only the letters n, q and v. So `-qv` is
// global, while `-x`, `-` and `--foo` are not.
bool is_global_option(std::string_view argument) {
    if (argument == "--no-interaction" || argument == "--quiet" || argument == "--verbose") return true;
    if (argument.size() < 2 || argument[0] != '-' || argument[1] == '-') return false;
    return argument.substr(1).find_first_not_of("nqv") == std::string_view::npos;
}

// The command's set as the console reaches it: an alias of the application state, which owns it.
std::shared_ptr<const halvern::console::Commands> command_set(const Application& application) {
    const auto& state = application.state();
    // Aliasing constructor: the pointer targets the built-in `Commands` but shares the state's
    // ownership, keeping the state alive while the console holds it.
    return {state, &state->builtin<halvern::console::Commands>()};
}

task::Task<Result<ExitCode>> dispatch(Application application, std::string program, std::vector<std::string> args,
                                      Console& console, LineOrigin origin, halvern::console::RunRecord& record) {
    // Booting comes before anything touches the context, and a failed boot returns its error
    // unchanged.
    if (auto booted = co_await application.boot(); !booted) co_return std::unexpected(std::move(booted).error());
    // Only process lines default to `serve`; lines run in-process through `command_runner` are
    // left as given.
    if (origin == LineOrigin::process) args = default_to_serve(std::move(args));

    const auto context = context::Context::expect_current("the console kernel");
    context.local<ApplicationLocal>()->set(application);
    // The runner cell lets a running command start another command in-process against the same
    // application.
    context.local<halvern::console::RunnerCell>()->fill(command_runner(application));
    auto commands = command_set(application);
    context.local<halvern::console::CommandSetCell>()->fill(commands);

    auto outcome = co_await halvern::console::run(*commands, std::move(program), std::move(args), console, record);
    if (!outcome) co_return outcome;
    // A run that succeeded still fails if the console recorded a write error along the way.
    if (auto failure = console.take_write_error()) co_return std::unexpected(error::Error::make(std::move(*failure)));
    co_return outcome;
}

task::Task<ExitCode> command_span(Application application, std::string program, std::vector<std::string> args,
                                  Console& console, LineOrigin origin, std::chrono::steady_clock::time_point started) {
    // The record outlives the dispatch, so the span is here however the command ended.
    halvern::console::RunRecord record;
    auto outcome = co_await errors::panic::catch_(
        dispatch(std::move(application), std::move(program), std::move(args), console, origin, record));
    // The span is taken from the record only after dispatch has finished, however it finished, and
    // is entered so the records below attach to it.
    const trace::Span span = std::move(record.span);
    trace::Entered entered(span);
    // An error becomes a code through `exit_code_for`, which also prints it unless it is a cancel
    // or a closed output.
    const ExitCode code = outcome ? *outcome : exit_code_for(outcome.error(), console);
    if (code != 0) span.record("otel.status_code", "error");
    span.record("process.exit.code", static_cast<std::int64_t>(code));
    trace::message(trace::Level::debug, "halvern::console", "Command finished",
                   {{"exit_code", static_cast<std::int64_t>(code)},
                    {"duration_ms", telemetry::duration_ms(std::chrono::steady_clock::now() - started)}});
    co_return code;
}

}  // namespace

void ApplicationLocal::set(Application application) {
    std::lock_guard lock(mutex_);
    // The first application set wins; any later call is ignored.
    if (!application_) application_.emplace(std::move(application));
}

std::optional<Application> ApplicationLocal::get() const {
    std::lock_guard lock(mutex_);
    return application_;
}

Result<Application> application() {
    const auto context = context::Context::expect_current("a command's `&Application` argument");
    if (auto application = context.local<ApplicationLocal>()->get()) return std::move(*application);
    return std::unexpected(error::Error::msg("a command takes `&Application` only when the application runs it"));
}

// Examples: `[]` gives `[serve]`; `[-q]` gives `[-q, serve]`; `[--port, 80]` gives `[serve,
// --port, 80]`; `[--help]` and `[migrate]` stay unchanged.
std::vector<std::string> default_to_serve(std::vector<std::string> args) {
    auto first = args.begin();
    while (first != args.end() && is_global_option(*first)) ++first;
    if (first == args.end()) {
        args.emplace_back("serve");
        return args;
    }
    constexpr std::array<std::string_view, 4> kHelpAndVersion{"-h", "--help", "-V", "--version"};
    const bool asks = std::find(kHelpAndVersion.begin(), kHelpAndVersion.end(), *first) != kHelpAndVersion.end();
    // `serve` goes before the first non-global argument, so leading global options keep their
    // place.
    if (first->starts_with('-') && !asks) args.insert(first, "serve");
    return args;
}

// The first non-global argument after defaulting names the command. An empty line therefore looks
// up `serve`, and an unknown name counts as not long-running.
bool runs_long(const halvern::console::Commands& commands, const std::vector<std::string>& args) {
    for (const std::string& argument : default_to_serve(args)) {
        if (is_global_option(argument)) continue;
        const halvern::console::CommandEntry* entry = commands.find(argument);
        return entry != nullptr && entry->long_running;
    }
    return false;
}

ExitCode exit_code_for(const error::Error& error, Console& console) {
    if (const auto* prompt = error.find_cause<halvern::console::prompt::PromptError>();
        prompt != nullptr && prompt->kind() == halvern::console::prompt::PromptError::Kind::cancelled) {
        // A cancelled prompt maps to 130 and a closed output to 141; neither of these is reported
        // or printed.
        return 130;
    }
    if (const auto* failure = error.find_cause<halvern::console::IoFailure>();
        failure != nullptr && failure->output_closed_inner() != nullptr) {
        return 141;
    }
    if (auto current = context::Context::try_current()) current->report(error);
    console.error(error.to_chain_string());
    return 1;
}

std::string error_chain_message(const error::DynError& error) {
    std::string message;
    for (const error::DynError* link = &error; link != nullptr; link = link->source()) {
        const std::string text = link->to_string();
        // A link whose text is already contained in the message is skipped. For example, "connect
        // failed: refused" followed by a source "refused" keeps "refused" only once.
        if (text == message || message.find(text) != std::string::npos) continue;
        if (!message.empty()) message += ": ";
        message += text;
    }
    return message;
}

task::Task<ExitCode> run_in_context(Application application, std::string program, std::vector<std::string> args,
                                    Console& console, LineOrigin origin) {
    const auto started = std::chrono::steady_clock::now();
    // Each command gets its own context built from the application state, and `command_span` runs
    // within its scope.
    auto context = context::Context::make(application.state());
    co_return co_await context.scope(
        command_span(std::move(application), std::move(program), std::move(args), console, origin, started));
}

task::Task<ExitCode> handle_command(Application application, std::string program, std::vector<std::string> args,
                                    std::shared_ptr<Console> console, task::Task<void> shutdown_signal) {
    auto state = application.state();
    const ExitCode code =
        co_await run_in_context(std::move(application), std::move(program), std::move(args), *console, LineOrigin::process);
    // Shutdown runs after every process command, whatever its exit code, since `run_in_context`
    // always yields a code.
    co_await shutdown(std::move(state), std::move(shutdown_signal));
    co_return code;
}

std::shared_ptr<const halvern::console::Runner> command_runner(Application application) {
    return std::make_shared<const halvern::console::Runner>(
        [application = std::move(application)](std::vector<std::string> args, Console& console) {
            // Nested runs are labelled with the program name "app" and marked as in-process, so
            // `default_to_serve` is not applied to them.
            return run_in_context(application, "app", std::move(args), console, LineOrigin::in_process);
        });
}

}  // namespace halvern::foundation::console
