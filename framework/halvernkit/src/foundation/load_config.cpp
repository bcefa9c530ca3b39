/*
 * Builds the configuration in a fixed order: environment defaults, then each provider's configure,
 * then declared app values, then each callback, so a later step sees and may overwrite an earlier
 * one. Problems are checked only after every step has run, and duplicate log channels are refused
 * after that.
 */
#include <halvern/foundation/load_config.hpp>

namespace halvern::foundation {

std::expected<LoadedConfig, BuildError> load_config(config::env::Env env,
                                                    const std::vector<ConfigCallback>& callbacks,
                                                    const provider::Entries& providers) {
    config::env::Reading reading(env);
    config::Config config = config::Config::from_env(reading);
    for (const provider::Entry& entry : providers) entry.provider->configure(config, reading);
    config::load_declared(config, env, "app");
    for (const ConfigCallback& callback : callbacks) callback(config, reading);
    if (auto invalid = config::collect_problems(config, reading)) return std::unexpected(BuildError(std::move(*invalid)));
    if (auto channel = config.logging.duplicate_channel()) {
        return std::unexpected(BuildError::duplicate_log_channel(*channel));
    }
    // The dotenv pairs are taken out of env only on success.
    return LoadedConfig{
        std::make_shared<const config::Config>(std::move(config)),
        std::make_shared<const config::env::Pairs>(env.take_dotenv()),
    };
}

}  // namespace halvern::foundation
