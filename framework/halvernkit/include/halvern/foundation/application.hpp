#pragma once

#include <halvern/config/config.hpp>
#include <halvern/config/env.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvern::foundation {

/// The built application: a cheap-to-copy handle on the frozen configuration and the `.env`
/// pairs that the run exports into the process environment.
class Application {
public:
    Application(std::shared_ptr<const config::Config> config, std::shared_ptr<const config::env::Pairs> dotenv)
        : config_(std::move(config)), dotenv_(std::move(dotenv)) {}

    /// Runs one command from the process's arguments; the program name is "app" when there is none.
    [[nodiscard]] std::uint8_t run_with_args(int argc, const char* const* argv) const;
    /// Runs one command and yields its exit code. Starts its own async runtime, so it must be
    /// called from a thread that isn't inside one.
    [[nodiscard]] std::uint8_t run(std::string program, std::vector<std::string> args) const;

    [[nodiscard]] const std::shared_ptr<const config::Config>& config() const noexcept { return config_; }
    [[nodiscard]] const config::env::Pairs& dotenv() const noexcept { return *dotenv_; }

private:
    std::shared_ptr<const config::Config> config_;
    std::shared_ptr<const config::env::Pairs> dotenv_;
};

}  // namespace halvern::foundation
