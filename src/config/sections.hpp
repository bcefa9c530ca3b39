#pragma once

#include <halvern/config/cors.hpp>
#include <halvern/config/database.hpp>
#include <halvern/config/env.hpp>

#include <optional>
#include <string>

// The journal's own settings sections, loaded with the framework's configuration.

namespace app::config::cors {

/// The framework's default CORS settings, with preflight answers carrying a max age of 0.
[[nodiscard]] halvern::config::cors::Cors cors();

}  // namespace app::config::cors

namespace app::config::database {

/// The framework's database settings plus the "sqlite" connection, a file under `storage/app`
/// created when missing. The environment's overrides of the default connection win over it.
[[nodiscard]] halvern::config::database::Database database(halvern::config::env::Reading& env);

}  // namespace app::config::database

namespace app::config::services {

/// The error-tracking service's settings; nothing reads them yet.
struct Sentry {
    std::optional<std::string> dsn;  ///< `SENTRY_DSN`

    [[nodiscard]] static Sentry from_env(halvern::config::env::Reading& env);
};

}  // namespace app::config::services
