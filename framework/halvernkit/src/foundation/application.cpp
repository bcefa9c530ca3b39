#include <halvern/foundation/application.hpp>

#include <halvern/console/commands.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/signals.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/context/values.hpp>
#include <halvern/errors/report.hpp>
#include <halvern/foundation/boot/boot.hpp>
#include <halvern/foundation/console/kernel.hpp>
#include <halvern/foundation/logging/install.hpp>
#include <halvern/task/runtime.hpp>

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

namespace halvern::foundation {
namespace {

// How long the end of a run waits for blocking work still running before abandoning it.
constexpr std::chrono::seconds kBlockingGrace{1};

void error_line(std::string_view text) {
    auto console = halvern::console::Console::standard();
    console.error(text);
}

logging::ChannelContext channel_context(const config::Config& config) {
    logging::ChannelContext context;
    context.base_path = config.app.base_path;
    context.local_environment = config.app.environment.is_local();
    context.cloud_socket_address = config.cloud.log_socket;
    // A line takes its surroundings from the task that logs it: the context's visible values,
    // this thread's report marker and the request's hosted-platform id.
    context.sources.context_values = [] {
        std::vector<logging::ContextValue> values;
        if (const auto current = halvern::context::Context::try_current()) {
            const auto snapshot = current->values();
            values.reserve(snapshot->visible().size());
            for (const auto& member : snapshot->visible()) values.emplace_back(member.key, member.value);
        }
        return values;
    };
    context.sources.report_marker = [] { return errors::report::marker_set(); };
    context.sources.cloud_request_id = []() -> std::optional<std::string> {
        if (const auto current = halvern::context::Context::try_current()) {
            if (const auto* request = current->request()) return request->platform_request_id();
        }
        return std::nullopt;
    };
    return context;
}

// Why logging couldn't be installed, with the operating system's failure as its source.
struct LoggingFailure {
    logging::LoggingError failure;
    std::optional<error::Error> io;
    [[nodiscard]] const error::Error* source() const noexcept { return io ? &*io : nullptr; }
};

}  // namespace
}  // namespace halvern::foundation

template <>
struct fmt::formatter<halvern::foundation::LoggingFailure> : fmt::formatter<std::string_view> {
    auto format(const halvern::foundation::LoggingFailure& failure, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "{}", failure.failure);
    }
};

namespace halvern::foundation {
namespace {

// Installs logging from the configuration: the writer guards to keep (none when a logger was
// installed already), or the start-up failure's message.
std::expected<std::vector<logging::WriterGuard>, std::string> install_logging(const Application& application) {
    const auto& config = *application.config();
    auto installed = logging::install(config.logging, channel_context(config), application.log_layers().take());
    if (installed) return std::move(*installed);
    if (std::holds_alternative<logging::AlreadyInstalled>(installed.error())) return std::vector<logging::WriterGuard>{};
    LoggingFailure failure{installed.error(), std::nullopt};
    if (const auto* files = std::get_if<logging::FilesError>(&failure.failure); files != nullptr && files->source) {
        failure.io = error::Error::from_io_error(files->source);
    }
    return std::unexpected(console::error_chain_message(*error::Error::make(std::move(failure)).boxed()));
}

}  // namespace

std::vector<std::unique_ptr<trace::Layer>> ExtraLogLayers::take() {
    std::lock_guard lock(mutex_);
    if (!layers_) return {};
    auto layers = std::move(*layers_);
    layers_.reset();
    return layers;
}

Application::Application(Parts parts) : parts_(std::move(parts)) {
    if (!parts_.log_layers) parts_.log_layers = std::make_shared<ExtraLogLayers>();
    if (!parts_.dotenv) parts_.dotenv = std::make_shared<const config::env::Pairs>();
}

const std::shared_ptr<const config::Config>& Application::config() const noexcept { return parts_.state->config(); }

task::Task<Result<>> Application::boot() const {
    auto state = parts_.state;
    co_return co_await state->builtin<boot::Boot>().ensure();
}

std::uint8_t Application::run_with_args(int argc, const char* const* argv) const {
    std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "app";
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return run(std::move(program), std::move(args));
}

std::uint8_t Application::run(std::string program, std::vector<std::string> args) const {
    if (task::Runtime::try_current() != nullptr) {
        error_line(
            "`Application::run` starts its own async runtime, so call it from `main`, outside any runtime; inside "
            "one, `co_await halvern::foundation::console::handle_command(...)`");
        return 1;
    }
    config::env::export_(*parts_.dotenv);
    auto guards = install_logging(*this);
    if (!guards) {
        error_line(guards.error());
        return 1;
    }
    // Serving and the other long-running commands get the whole runtime; any other command (and
    // the help or the version) gets one worker, this thread, and one blocking thread, so that a
    // short command doesn't start threads it never uses (the blocking thread only starts with a
    // blocking call).
    task::RuntimeOptions options;
    if (!console::runs_long(parts_.state->builtin<halvern::console::Commands>(), args)) {
        options.on_calling_thread = true;
        options.blocking_threads = 1;
    }
    std::unique_ptr<task::Runtime> runtime;
    try {
        runtime = std::make_unique<task::Runtime>(options);
    } catch (const std::exception& failure) {
        error_line(fmt::format("failed to start the async runtime: {}", failure.what()));
        return 1;
    }
    auto console = std::make_shared<halvern::console::Console>(halvern::console::Console::standard());
    const std::uint8_t code = runtime->block_on(console::handle_command(
        *this, std::move(program), std::move(args), console, halvern::console::signals::shutdown_signal()));
    task::Runtime::shut_down(std::move(runtime), kBlockingGrace);
    return code;
}

}  // namespace halvern::foundation
