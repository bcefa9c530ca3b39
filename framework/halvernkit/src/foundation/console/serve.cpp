#include <halvern/foundation/console/serve.hpp>

#include "foundation/console/timeout.hpp"

#include <halvern/config/config.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/foundation/connections.hpp>
#include <halvern/foundation/shutdown.hpp>
#include <halvern/task/race.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/spawn.hpp>

#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <optional>

namespace halvern::foundation::console {

namespace {

// Why serving could not start: the boot failed.
struct FailedToBoot {
    error::Error boot;
    const error::Error* source() const noexcept { return &boot; }
};

}  // namespace

}  // namespace halvern::foundation::console

template <>
struct fmt::formatter<halvern::foundation::console::FailedToBoot> : fmt::formatter<std::string_view> {
    auto format(const halvern::foundation::console::FailedToBoot&, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format("the application failed to boot", ctx);
    }
};

namespace halvern::foundation::console {

namespace {

const config::server::Server& server_settings(const kernel::Kernel& kernel) {
    static const config::server::Server kDefaults;
    const auto& config = kernel.app->config();
    return config ? config->server : kDefaults;
}

std::string address_text(const http::request::SocketAddress& address) {
    if (address.ip.is_v6()) return fmt::format("[{}]:{}", address.ip.to_string(), address.port);
    return fmt::format("{}:{}", address.ip.to_string(), address.port);
}

void say(const std::function<void(std::string_view)>& line, std::string_view text) {
    if (line) line(text);
}

task::Task<void> optional_hook(std::function<task::Task<void>()> hook) {
    if (hook) co_await hook();
}

// The server's whole run, owning the server so that a run that outlives the loop keeps it.
task::Task<Result<>> run_server(std::shared_ptr<http::server::Server> server, http::server::Service service) {
    co_return co_await server->run(std::move(service));
}

// What the server's run ended with; a run that panicked counts as ended without an error.
task::Task<Result<>> server_ended(task::JoinHandle<Result<>>& server_run) {
    auto outcome = co_await server_run.join();
    if (auto* result = std::get_if<0>(&outcome)) co_return std::move(*result);
    co_return Result<>{};
}

// Waits for the stop request, then: stage stopping, the stopping line, the notice, and the server
// stops accepting. The line is written here, before the server can end, so that it always comes
// before the loop's end.
task::Task<void> graceful_signal(std::optional<task::Task<void>> signal, shutdown::Tracker app,
                                 std::shared_ptr<http::server::Server> server, shutdown::Tracker notice,
                                 ServeOutput output, config::env::Seconds timeout) {
    if (!signal) co_await shutdown::stopping(notice.signal());  // no signal: only the notice ends it
    else co_await std::move(*signal);
    // Aborted once the loop has ended: a wait that ends quietly on abort must not stop anything.
    auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != boost::asio::cancellation_type::none) co_return;
    app.set_stage(shutdown::Stage::stopping);
    say(output.info, fmt::format("Stopping. Waiting up to {} for the work in progress.", timeout_text(timeout)));
    notice.set_stage(shutdown::Stage::stopping);
    server->shutdown();
}

task::Task<void> finish_work(shutdown::Tracker app, const ServeHooks& hooks) {
    co_await shutdown::drained(app);
    co_await optional_hook(hooks.stop_ticks);
    co_await optional_hook(hooks.close_pools);
}

// The server to its end, then tracked work, ticks and pools. After a server error nothing else
// bounds this wait (no stop notice comes), so it gets the shutdown timeout of its own: a held
// database lease must not keep the process alive for ever.
task::Task<Result<>> serve_to_end(task::JoinHandle<Result<>>& server_run, shutdown::Tracker app,
                                  const ServeHooks& hooks, const ServeOutput& output,
                                  config::env::Seconds timeout) {
    Result<> result = co_await server_ended(server_run);
    if (result) {
        co_await finish_work(app, hooks);
        co_return result;
    }
    app.set_stage(shutdown::Stage::cut_off);
    auto finished = co_await task::race(finish_work(app, hooks), task::sleep_for(timeout_duration(timeout)));
    if (finished.index() == 1) {
        say(output.warning, fmt::format("Stopped with work still in progress after {}.", timeout_text(timeout)));
    }
    co_return result;
}

task::Task<void> stopping_notice(shutdown::Tracker notice, config::env::Seconds timeout) {
    co_await shutdown::stopping(notice.signal());
    co_await task::sleep_for(timeout_duration(timeout));
}

// After the cut-off: the server's end, the tracked work and the pools' closing, together. The
// pools close while the rest drains; if the window ends first, their closing is aborted.
task::Task<void> finish_after_cut_off(task::JoinHandle<Result<>>& server_run, shutdown::Tracker app,
                                      std::function<task::Task<void>()> close_pools) {
    auto pools = task::spawn(optional_hook(std::move(close_pools)));
    struct AbortOnExit {
        const task::JoinHandle<void>& handle;
        ~AbortOnExit() { handle.abort(); }
    } abort_on_exit{pools};
    // Joined already when the server ended before the stop notice's window did.
    if (server_run.valid()) (void)co_await server_run.join();
    co_await shutdown::drained(app);
    (void)co_await pools.join();
}

}  // namespace

std::string compact_duration(std::chrono::nanoseconds duration) {
    using namespace std::chrono;
    if (duration <= nanoseconds::zero()) return "0s";
    struct Unit {
        nanoseconds size;
        const char* suffix;
    };
    static constexpr Unit kUnits[] = {{hours(24), "d"},      {hours(1), "h"},          {minutes(1), "m"},
                                      {seconds(1), "s"},     {milliseconds(1), "ms"},  {microseconds(1), "us"},
                                      {nanoseconds(1), "ns"}};
    std::string text;
    for (const Unit& unit : kUnits) {
        auto count = duration / unit.size;
        if (count == 0) continue;
        duration -= count * unit.size;
        if (!text.empty()) text += ' ';
        text += fmt::format("{}{}", count, unit.suffix);
    }
    return text;
}

task::Task<Result<>> serve_loop(std::shared_ptr<const kernel::Kernel> kernel,
                                std::shared_ptr<http::server::Server> server, ServeOutput output, ServeHooks hooks) {
    auto address = server->local_address();
    const config::env::Seconds timeout = server_settings(*kernel).shutdown_timeout;
    shutdown::Tracker app = kernel->app->tracker();
    if (hooks.start_ticks) hooks.start_ticks();
    // Made before the announcement invites it: an armed signal keeps a Ctrl+C that comes before
    // the trigger below first runs.
    std::optional<task::Task<void>> signal;
    if (hooks.shutdown_signal) signal.emplace(hooks.shutdown_signal());
    say(output.info, fmt::format("Server running at `http://{}`. Press Ctrl+C to stop.", address_text(address)));

    shutdown::Tracker notice;
    auto server_run = task::spawn(run_server(server, kernel::service(kernel)));
    auto trigger = task::spawn(graceful_signal(std::move(signal), app, server, notice, output, timeout));

    auto raced = co_await task::race(serve_to_end(server_run, app, hooks, output, timeout),
                                     stopping_notice(notice, timeout));
    // The trigger writes to the output: it must be over before the caller's console goes.
    trigger.abort();
    (void)co_await trigger.join();
    if (raced.index() == 0) {
        server->close_connections();
        co_return std::get<0>(std::move(raced));
    }

    say(output.warning, fmt::format("Stopped with work still in progress after {}.", timeout_text(timeout)));
    app.set_stage(shutdown::Stage::cut_off);
    (void)co_await task::race(finish_after_cut_off(server_run, app, hooks.close_pools),
                              task::sleep_for(kCutOffGrace));
    server->close_connections();
    co_return Result<>{};
}

task::Task<Result<>> serve_until_signal(std::shared_ptr<const kernel::Kernel> kernel, std::string host,
                                        std::uint16_t port, ServeOutput output, ServeHooks hooks) {
    if (kernel->settings.boot) {
        auto booted = co_await kernel->settings.boot();
        if (!booted) co_return std::unexpected(error::Error::make_with_status(500, FailedToBoot{booted.error()}));
    }
    http::server::Options options;
    options.max_connections = connections::limit(server_settings(*kernel).max_connections);
    auto bound = co_await http::server::Server::bind(std::move(host), port, options);
    if (!bound) co_return std::unexpected(std::move(bound).error());
    auto server = std::make_shared<http::server::Server>(std::move(*bound));
    co_return co_await serve_loop(std::move(kernel), std::move(server), std::move(output), std::move(hooks));
}

task::Task<Result<>> serve(std::shared_ptr<const kernel::Kernel> kernel, std::string host, std::uint16_t port,
                           ServeOutput output, ServeHooks hooks) {
    auto sequence = hooks.shutdown_sequence;
    auto result = co_await serve_until_signal(std::move(kernel), std::move(host), port, std::move(output),
                                              std::move(hooks));
    co_await optional_hook(sequence);
    co_return result;
}

}  // namespace halvern::foundation::console
