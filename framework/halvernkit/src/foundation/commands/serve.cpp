/*
 * Defines the `serve` console command, which parses optional host and port overrides and, when
 * handled, serves the application's HTTP kernel until shutdown. `handle` refuses to run in a
 * captured console and fails early on auth build problems. It then takes the address and port from
 * the overrides or else from the server configuration. Serving runs through `serving::serve`, with
 * output lines sent to the console and with hooks that start and stop ticks, close pools and run
 * the shutdown sequence once serving ends.
 */
#include <halvern/foundation/commands/serve.hpp>

#include <halvern/config/config.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/signals.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/foundation/application.hpp>
#include <halvern/foundation/auth_problems.hpp>
#include <halvern/foundation/build_error.hpp>
#include <halvern/foundation/console/kernel.hpp>
#include <halvern/foundation/console/serve.hpp>
#include <halvern/foundation/console/shutdown.hpp>
#include <halvern/task/ticks/ticks.hpp>

#include <fmt/format.h>

namespace halvern::foundation::commands {

namespace {

namespace parser = halvern::console::parser;
namespace serving = halvern::foundation::console;
using AppState = context::AppState;

task::Task<void> stop_ticks(std::shared_ptr<AppState> state) { co_await task::ticks::Ticks::stop(std::move(state)); }

task::Task<void> shutdown_after_serving(std::shared_ptr<AppState> state) {
    co_await serving::shutdown(std::move(state), halvern::console::signals::shutdown_signal());
}

// Each hook but the signal captures the shared state by value, so the state stays alive for as
// long as the serving loop holds the hook, even after this call returns.
serving::ServeHooks hooks_for(const std::shared_ptr<AppState>& state) {
    return {
        .shutdown_signal = [] { return halvern::console::signals::armed_shutdown_signal(); },
        .start_ticks = [state] { task::ticks::Ticks::start(context::Context::make(state), task::ticks::Server{}); },
        .stop_ticks = [state] { return stop_ticks(state); },
        .close_pools = [state] { return serving::close_pools(state); },
        .shutdown_sequence = [state] { return shutdown_after_serving(state); },
    };
}

}  // namespace

parser::Command Serve::definition() {
    return parser::Command("serve")
        .about("Serve the application")
        .arg(parser::Arg("host").long_name("host").value_name("ADDRESS").help(
            "The address to listen on, instead of the server configuration's"))
        .arg(parser::Arg("port")
                 .long_name("port")
                 .value_name("PORT")
                 .integer(parser::IntegerRange{0, 65535})
                 .help("The port to listen on, instead of the server configuration's"));
}

std::expected<Serve, parser::ParseError> Serve::from_matches(const parser::Matches& matches) {
    Serve serve{.host = matches.get_one("host"), .port = std::nullopt};
    // The parser bounds the port to 0..65535, so the narrowing cast cannot truncate: `--port 8080`
    // gives 8080.
    if (auto port = matches.get_integer("port")) serve.port = static_cast<std::uint16_t>(*port);
    return serve;
}

task::Task<Result<halvern::console::ExitCode>> Serve::handle(halvern::console::Console& console) const {
    // A captured console has no process to bind, so this returns exit code 1 as an ordinary result
    // rather than an error.
    if (console.is_captured()) {
        console.error("the `serve` command requires the application's binary; use HTTP requests to test the "
                      "application in-process");
        co_return 1;
    }
    auto application = serving::application();
    if (!application) co_return std::unexpected(std::move(application).error());
    // Any recorded auth problems become one auth-kind build error list, returned before anything
    // is bound.
    if (auto problems = application->state()->builtin<AuthProblems>().problems; !problems.empty()) {
        co_return std::unexpected(error::Error::make(BuildError::list(BuildError::Kind::auth, std::move(problems))));
    }
    const auto& server = application->config()->server;
    std::string address = host.value_or(server.host);
    const std::uint16_t bound_port = port.value_or(server.port);

    serving::ServeOutput output{.info = [&console](std::string_view text) { console.info(text); },
                                .warning = [&console](std::string_view text) { console.warning(text); }};
    auto served = co_await serving::serve(application->http(), address, bound_port, std::move(output),
                                          hooks_for(application->state()));
    if (!served) {
        // Only I/O errors get the address and port as added context; any other error passes
        // through unchanged.
        if (served.error().is<error::IoError>()) {
            co_return std::unexpected(
                std::move(served).error().context(fmt::format("failed to serve on `{}:{}`", address, bound_port)));
        }
        co_return std::unexpected(std::move(served).error());
    }
    co_return 0;
}

}  // namespace halvern::foundation::commands
