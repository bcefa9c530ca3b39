/*
 * Checks the session settings and builds the flag store, each giving a problem text or none.
 * session_table passes the configured table name only if it meets the identifier rule.
 * session_driver matches the configured driver kind against the registered session drivers.
 * feature_store gives the component set's flag-store drivers to Store::from_config and reports its
 * error as text.
 */
#include "foundation/checks/checks.hpp"

#include <halvern/config/config.hpp>
#include <halvern/db/identifier.hpp>
#include <halvern/feature/store/store.hpp>
#include <halvern/foundation/components.hpp>

#include <utility>

#include <fmt/format.h>


namespace halvern::foundation::checks {
std::optional<std::string> session_table(const config::Config& config) {
    // The name ends up inside SQL, so only "table" or "schema.table" of identifier characters passes.
    if (db::identifier::is_valid_name(config.session.table)) return std::nullopt;
    return fmt::format("the session table `{}` must be letters, digits and underscores, optionally schema-qualified",
                       config.session.table);
}

// file, cookie and memory pass without a lookup; database and redis pass only when the registry
// holds exactly that name.
std::optional<std::string> session_driver(const session::drivers::DriverRegistry& drivers, const config::Config& config) {
    using Kind = config::session::SessionDriver::Kind;
    const config::session::SessionDriver& driver = config.session.driver;
    // A registered driver takes precedence over the built-in meaning of its name.
    switch (driver.kind) {
        case Kind::file:
        case Kind::cookie:
        case Kind::memory:
            return std::nullopt;
        case Kind::database:
            if (drivers.contains("database")) return std::nullopt;
            return "the `database` session driver needs a database driver feature: `database-sqlite`, "
                   "`database-postgres` or `database-mysql`";
        case Kind::redis:
            if (drivers.contains("redis")) return std::nullopt;
            return "the `redis` session driver needs the `redis` feature";
        case Kind::custom:
            break;
    }
    // Only the custom kind gets here, so a custom name that is registered passes before any hint
    // is offered.
    if (drivers.contains(driver.custom_name)) return std::nullopt;
    // The `array` hint toward `memory` appears only once no driver of that name is registered.
    if (driver.custom_name == "array") {
        return "the session driver `array` isn't registered: the in-memory driver is `memory`";
    }
    return fmt::format("the session driver `{}` isn't registered", driver.custom_name);
}

std::optional<std::string> feature_store(Components& components, const config::Config& config) {
    // std::exchange moves the drivers out and leaves a default-constructed value in the component
    // set, so a second call would hand over none.
    auto chosen = feature::store::Store::from_config(std::exchange(components.feature_stores(), {}), config.features,
                                                     components.services());
    if (!chosen) return chosen.error().to_string();
    return std::nullopt;
}

}  // namespace halvern::foundation::checks
