/*
 * Collects an application's setup through chainable rvalue methods and turns it into an
 * `Application`. `configure` starts from the built-in providers. Each `with_` step stores an
 * environment, overrides, config callbacks, extra providers, registrations or boot callbacks.
 * `build` then loads the configuration, validates the registrations and registers the services,
 * stopping at the first `BuildError`. `main` joins building and running for a program's entry
 * point.
 */
#include <halvern/foundation/application_builder.hpp>

#include <halvern/console/console.hpp>
#include <halvern/errors/panic.hpp>
#include <halvern/foundation/providers/builtin.hpp>
#include <halvern/foundation/register_services.hpp>
#include <halvern/http/client/service.hpp>

namespace halvern::foundation {

ApplicationBuilder ApplicationBuilder::configure() {
    ApplicationBuilder builder;
    builder.providers_ = providers::builtin();
    return builder;
}

// Replaces any environment set before. Without one, `build` loads the environment itself.
ApplicationBuilder ApplicationBuilder::with_env(config::env::Env env) && {
    env_ = std::move(env);
    return std::move(*this);
}

// Overrides accumulate in call order, and `build` applies them on top of the environment through
// `extend`.
ApplicationBuilder ApplicationBuilder::with_env_overrides(config::env::Pairs overrides) && {
    overrides_.insert(overrides_.end(), overrides.begin(), overrides.end());
    return std::move(*this);
}

ApplicationBuilder ApplicationBuilder::with_config(ConfigCallback callback) && {
    config_callbacks_.push_back(std::move(callback));
    return std::move(*this);
}

ApplicationBuilder ApplicationBuilder::with_provider(provider::Entry entry) && {
    additional_providers_.push_back(std::move(entry));
    return std::move(*this);
}

ApplicationBuilder ApplicationBuilder::with_registration(Registration registration) && {
    registrations_.push_back(std::move(registration));
    return std::move(*this);
}

// A shorthand over `with_registration`. The step receives the components' auth configuration when
// registrations run, and the config argument is ignored.
ApplicationBuilder ApplicationBuilder::with_auth(std::function<void(auth::AuthConfig&)> step) && {
    return std::move(*this).with_registration(
        [step = std::move(step)](Components& components, const config::Config&) { step(components.auth()); });
}

ApplicationBuilder ApplicationBuilder::with_boot(boot::BootCallback callback) && {
    boot_callbacks_.push_back(std::move(callback));
    return std::move(*this);
}

// Consumes the builder. The panic hook and the TLS provider are installed first, even when the
// build then fails.
std::expected<Application, BuildError> ApplicationBuilder::build() && {
    errors::panic::install_hook();
    http::client::install_tls_provider();
    provider::Entries providers = std::move(providers_);
    // Extra providers follow the built-in ones in the list used to load config and validate. They
    // are also handed separately to `register_services`.
    providers.insert(providers.end(), additional_providers_.begin(), additional_providers_.end());

    config::env::Env env = env_ ? std::move(*env_) : config::env::Env::load();
    env.extend(overrides_);
    auto loaded = load_config(std::move(env), config_callbacks_, providers);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    auto components = validate(std::move(registrations_), providers, *loaded->config);
    if (!components) return std::unexpected(std::move(components).error());
    return register_services(std::move(*components), std::move(providers), std::move(additional_providers_),
                             std::move(boot_callbacks_), std::move(*loaded));
}

// Returns 1 when the build fails; otherwise returns the run's exit code.
std::uint8_t main(ApplicationBuilder builder, int argc, const char* const* argv) {
    auto application = std::move(builder).build();
    if (!application) {
        // Logging isn't installed yet, so the report goes to the console only; an error line is
        // shown even with "--quiet".
        halvern::console::Console::standard().error(application.error().report());
        return 1;
    }
    return application->run_with_args(argc, argv);
}

}  // namespace halvern::foundation
