/*
 * Turns the features configuration into a Store service: the configured driver is found by name up
 * front, the table name is checked, and a singleton binding builds the store through that driver
 * when the service is resolved. Problems found here come back from from_config rather than at
 * resolution.
 */
#include <halvern/feature/store/store.hpp>

#include <halvern/config/features.hpp>
#include <halvern/container/bindings.hpp>
#include <halvern/db/identifier.hpp>

#include <fmt/format.h>

namespace halvern::feature::store {

namespace {

// Errors for unknown driver names, with hints for `database`, naming the database driver features,
// and for `array`, pointing to `memory`.
std::string unregistered(std::string_view name) {
    if (name == "database") {
        return "the `database` feature store needs a database driver feature: `database-sqlite`, "
               "`database-postgres` or `database-mysql`";
    }
    if (name == "array") return "the feature store `array` isn't registered: the in-memory store is `memory`";
    return fmt::format("the feature store `{}` isn't registered", name);
}

task::Task<Result<Store>> build_store(DriverPtr driver, container::services::Builder services) {
    auto built = co_await driver->build(std::move(services));
    if (!built) co_return std::unexpected(std::move(built).error());
    co_return Store(std::move(*built));
}

}  // namespace

std::string_view driver_name(const config::features::Features& settings) noexcept {
    using Kind = config::features::FeatureStore::Kind;
    // Memory and database have fixed names; a custom store is looked up by the name in its
    // settings.
    switch (settings.store.kind) {
        case Kind::memory:
            return "memory";
        case Kind::database:
            return "database";
        case Kind::custom:
            break;
    }
    return settings.store.name;
}

Result<> Store::from_config(Drivers drivers, const config::features::Features& settings,
                            container::bindings::Bindings& services) {
    const std::string_view name = driver_name(settings);
    DriverPtr driver = drivers.find(name);
    if (!driver) return std::unexpected(error::Error::internal(unregistered(name)));
    // The table's name is written into every statement, so only identifier characters pass.
    if (settings.store.kind == config::features::FeatureStore::Kind::database &&
        !db::identifier::is_valid_name(settings.table)) {
        return std::unexpected(error::Error::internal(fmt::format(
            "the feature table `{}` must be letters, digits and underscores, optionally schema-qualified",
            settings.table)));
    }
    services.singleton<Store>([driver = std::move(driver)](container::services::Builder builder) {
        return build_store(driver, std::move(builder));
    });
    return {};
}

}  // namespace halvern::feature::store
