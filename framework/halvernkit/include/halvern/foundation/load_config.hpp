#pragma once

#include <halvern/config/config.hpp>
#include <halvern/config/env.hpp>
#include <halvern/foundation/build_error.hpp>
#include <halvern/foundation/provider/service_provider.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <vector>

namespace halvern::foundation {

/// A builder's configuration callback: called once with the configuration to change.
using ConfigCallback = std::function<void(config::Config&, config::env::Reading&)>;

/// The loaded configuration, frozen, and the `.env` pairs that the run exports.
struct LoadedConfig {
    std::shared_ptr<const config::Config> config;
    std::shared_ptr<const config::env::Pairs> dotenv;
};

/// Reads the configuration from `env`, lets each provider and then each callback adjust it, and
/// refuses it when the environment recorded any problem or a log channel is listed twice.
[[nodiscard]] std::expected<LoadedConfig, BuildError> load_config(config::env::Env env,
                                                                  const std::vector<ConfigCallback>& callbacks,
                                                                  const provider::Entries& providers);

}  // namespace halvern::foundation
