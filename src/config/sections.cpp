/*
 * Builds the application's own configuration sections and registers each under "app" with
 * HALVERN_CONFIG_SECTION. CORS keeps its defaults apart from a zero max age, the database section
 * is read from the environment with a "sqlite" connection added, and the Sentry section takes its
 * dsn from SENTRY_DSN.
 */
#include "config/sections.hpp"

#include <halvern/config/config.hpp>

namespace app::config::cors {

halvern::config::cors::Cors cors() {
    halvern::config::cors::Cors settings;
    // Every other CORS field keeps the default that the type's constructor gives it.
    settings.max_age = halvern::config::env::Seconds(0);
    return settings;
}

}  // namespace app::config::cors

namespace app::config::database {

halvern::config::database::Database database(halvern::config::env::Reading& env) {
    // The URL's mode=rwc asks SQLite to open the file for reading and writing and to create it
    // when it is absent.
    return halvern::config::database::Database::from_env(env)
        .connection("sqlite", halvern::config::database::Connection::url(
                                  "sqlite://storage/app/database.sqlite?mode=rwc"))
        .read_connection(env);
}

}  // namespace app::config::database

namespace app::config::services {

Sentry Sentry::from_env(halvern::config::env::Reading& env) {
    return Sentry{.dsn = halvern::config::env::read_text(env, "SENTRY_DSN")};
}

}  // namespace app::config::services

// The environment it is handed is ignored, so these CORS settings are the same whatever the
// environment holds.
HALVERN_CONFIG_SECTION("app", halvern::config::cors::Cors, [](const halvern::config::env::Env&) {
    return app::config::cors::cors();
})
HALVERN_CONFIG_SECTION("app", halvern::config::database::Database, &app::config::database::database)
HALVERN_CONFIG_SECTION("app", app::config::services::Sentry, &app::config::services::Sentry::from_env)
