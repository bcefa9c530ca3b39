/*
 * Builds flag stores by driver name: Drivers maps names to drivers, defaults registers the
 * in-memory and database ones, and each driver's build turns the service builder into a store.
 */
#include <halvern/feature/store/drivers.hpp>

#include <halvern/config/config.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/feature/store/database.hpp>
#include <halvern/feature/store/memory.hpp>

namespace halvern::feature::store {

task::Task<Result<FlagStorePtr>> MemoryDriver::build(container::services::Builder) const {
    co_return std::make_unique<MemoryStore>();
}

// The table and connection come from the features settings, and a DatabaseManager service is
// required; if resolving it fails, that error is returned.
task::Task<Result<FlagStorePtr>> DatabaseDriver::build(container::services::Builder services) const {
    const config::features::Features settings = services.config().features;
    auto databases = co_await services.resolve<db::DatabaseManager>();
    if (!databases) co_return std::unexpected(std::move(databases).error());
    co_return std::make_unique<DatabaseStore>(std::move(*databases), settings.table, settings.connection);
}

Drivers Drivers::defaults() {
    Drivers drivers;
    drivers.register_driver("memory", std::make_shared<MemoryDriver>());
    drivers.register_driver("database", std::make_shared<DatabaseDriver>());
    return drivers;
}

// Registering a name that exists replaces its driver; returning *this lets registrations chain.
Drivers& Drivers::register_driver(std::string name, DriverPtr driver) {
    drivers_.insert_or_assign(std::move(name), std::move(driver));
    return *this;
}

bool Drivers::contains(std::string_view name) const { return drivers_.find(name) != drivers_.end(); }

// Null for an unregistered name, which Store::from_config turns into an error.
DriverPtr Drivers::find(std::string_view name) const {
    auto it = drivers_.find(name);
    return it == drivers_.end() ? nullptr : it->second;
}

}  // namespace halvern::feature::store
