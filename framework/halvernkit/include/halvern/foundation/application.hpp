#pragma once

#include <halvern/config/config.hpp>
#include <halvern/config/env.hpp>
#include <halvern/error/error.hpp>
#include <halvern/foundation/provider/service_provider.hpp>
#include <halvern/task/task.hpp>
#include <halvern/trace/layer.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvern::context {
class AppState;
}
namespace halvern::foundation::kernel {
struct Kernel;
}

namespace halvern::foundation {

/// The formatting layers the application adds to its logging: taken out once, by the run that
/// installs logging. Safe to share between copies of the application.
class ExtraLogLayers {
public:
    ExtraLogLayers() = default;
    explicit ExtraLogLayers(std::vector<std::unique_ptr<trace::Layer>> layers) : layers_(std::move(layers)) {}

    /// The layers on the first call, nothing afterwards.
    [[nodiscard]] std::vector<std::unique_ptr<trace::Layer>> take();

private:
    std::mutex mutex_;
    std::optional<std::vector<std::unique_ptr<trace::Layer>>> layers_{std::in_place};
};

/// The built application: a cheap-to-copy handle on its shared state (configuration, container,
/// error handler, the framework's built-ins), its HTTP service, the providers it added and the
/// `.env` pairs that the run exports into the process environment.
class Application {
public:
    struct Parts {
        std::shared_ptr<context::AppState> state = {};
        provider::Entries additional_providers = {};
        std::shared_ptr<const kernel::Kernel> http = {};
        std::shared_ptr<ExtraLogLayers> log_layers = {};
        std::shared_ptr<const config::env::Pairs> dotenv = {};
    };

    explicit Application(Parts parts);

    /// Runs one command from the process's arguments; the program name is "app" when there is none.
    [[nodiscard]] std::uint8_t run_with_args(int argc, const char* const* argv) const;
    /// Runs one command and yields its exit code. Starts its own async runtime, so it must be
    /// called from a thread that isn't inside one.
    [[nodiscard]] std::uint8_t run(std::string program, std::vector<std::string> args) const;

    /// Waits for the providers' one-time boot and gives its (shared) outcome.
    [[nodiscard]] task::Task<Result<>> boot() const;

    [[nodiscard]] const std::shared_ptr<context::AppState>& state() const noexcept { return parts_.state; }
    [[nodiscard]] const std::shared_ptr<const config::Config>& config() const noexcept;
    [[nodiscard]] const std::shared_ptr<const kernel::Kernel>& http() const noexcept { return parts_.http; }
    [[nodiscard]] const provider::Entries& additional_providers() const noexcept {
        return parts_.additional_providers;
    }
    [[nodiscard]] const config::env::Pairs& dotenv() const noexcept { return *parts_.dotenv; }
    [[nodiscard]] ExtraLogLayers& log_layers() const noexcept { return *parts_.log_layers; }

private:
    Parts parts_;
};

}  // namespace halvern::foundation
