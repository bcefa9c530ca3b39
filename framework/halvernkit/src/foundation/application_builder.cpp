#include <halvern/foundation/application_builder.hpp>

#include <halvern/errors/panic.hpp>

#include <fmt/format.h>

#include <cstdio>

namespace halvern::foundation {

ApplicationBuilder ApplicationBuilder::configure() {
    // SEAM(providers): the framework's providers join this list in their fixed order as their
    // subsystems land (console, views, database, sessions, cache, features, storage, client,
    // auth, events, notifications, workflows, schedule).
    return ApplicationBuilder{};
}

ApplicationBuilder ApplicationBuilder::with_env(config::env::Env env) && {
    env_ = std::move(env);
    return std::move(*this);
}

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

std::expected<Application, BuildError> ApplicationBuilder::build() && {
    errors::panic::install_hook();
    // SEAM(tls): install the process-wide TLS provider here once the client subsystem has one.
    provider::Entries providers = std::move(providers_);
    providers.insert(providers.end(), additional_providers_.begin(), additional_providers_.end());

    config::env::Env env = env_ ? std::move(*env_) : config::env::Env::load();
    env.extend(overrides_);
    auto loaded = load_config(std::move(env), config_callbacks_, providers);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    // SEAM(components): the component checks (services, auth pages, session, feature store, cache,
    // queue, workflows, broadcasting, mail, SMS, hashing, console commands, ticks, migrations and
    // seeders, in that order) and the construction of the services run here, each area stopping
    // the build with its own BuildError kind.
    return Application(std::move(loaded->config), std::move(loaded->dotenv));
}

int main(ApplicationBuilder builder, int argc, const char* const* argv) {
    auto application = std::move(builder).build();
    if (!application) {
        // SEAM(console): written as the standard console's error line once the console lands.
        std::string report = fmt::format("{}\n", application.error());
        std::fwrite(report.data(), 1, report.size(), stderr);
        return 1;
    }
    return application->run_with_args(argc, argv);
}

}  // namespace halvern::foundation
