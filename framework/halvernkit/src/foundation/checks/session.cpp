#include "foundation/checks/checks.hpp"

#include <halvern/config/config.hpp>
#include <halvern/str/ascii.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace halvern::foundation::checks {
namespace {

bool is_identifier(std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
        return str::ascii::is_alphanumeric(c) || c == '_';
    });
}

// "table" or "schema.table"; the name ends up inside SQL, so nothing else passes.
bool is_table_name(std::string_view name) {
    auto dot = name.find('.');
    if (dot == std::string_view::npos) return is_identifier(name);
    return is_identifier(name.substr(0, dot)) && is_identifier(name.substr(dot + 1));
}

}  // namespace

std::optional<std::string> session_table(const config::Config& config) {
    if (is_table_name(config.session.table)) return std::nullopt;
    return fmt::format("the session table `{}` must be letters, digits and underscores, optionally schema-qualified",
                       config.session.table);
}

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
    if (drivers.contains(driver.custom_name)) return std::nullopt;
    if (driver.custom_name == "array") {
        return "the session driver `array` isn't registered: the in-memory driver is `memory`";
    }
    return fmt::format("the session driver `{}` isn't registered", driver.custom_name);
}

std::optional<std::string> feature_store(const DriverTable& stores, const config::Config& config) {
    using Kind = config::features::FeatureStore::Kind;
    const config::features::FeatureStore& store = config.features.store;
    std::string_view name = store.kind == Kind::memory     ? std::string_view("memory")
                            : store.kind == Kind::database ? std::string_view("database")
                                                           : std::string_view(store.name);
    if (stores.contains(name)) return std::nullopt;
    if (name == "database") {
        return "the `database` feature store needs a database driver feature: `database-sqlite`, "
               "`database-postgres` or `database-mysql`";
    }
    if (name == "array") return "the feature store `array` isn't registered: the in-memory store is `memory`";
    return fmt::format("the feature store `{}` isn't registered", name);
}

}  // namespace halvern::foundation::checks
