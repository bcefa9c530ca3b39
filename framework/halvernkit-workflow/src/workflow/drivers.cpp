/*
 * Keeps the named store drivers an application registers and checks the workflow settings against
 * them at startup. The default store must be defined, and each store's driver must be "memory",
 * "database" or a registered name. Workflow names must be unique.
 */
#include <halvern/workflow/drivers.hpp>

#include <halvern/workflow/registration.hpp>

#include <fmt/format.h>

namespace halvern::workflow::drivers {

Drivers& Drivers::register_driver(std::string name, Driver driver) {
    // Registering the same name again replaces the earlier driver.
    drivers_.insert_or_assign(std::move(name), std::make_shared<const Driver>(std::move(driver)));
    return *this;
}

bool Drivers::contains(std::string_view name) const { return drivers_.find(name) != drivers_.end(); }

std::shared_ptr<const Driver> Drivers::find(std::string_view name) const {
    auto found = drivers_.find(name);
    return found == drivers_.end() ? nullptr : found->second;
}

std::expected<Drivers, std::string> check_stores(const config::workflow::Workflow& settings, Drivers drivers) {
    if (!settings.stores.contains(settings.default_)) {
        return std::unexpected(fmt::format("default workflow store `{}` isn't defined", settings.default_));
    }
    for (const auto& [name, store] : settings.stores) {
        const std::string_view driver = config::workflow::driver_name(store);
        // The two built-in drivers need no registration; any other name must have been registered.
        if (driver != "memory" && driver != "database" && !drivers.contains(driver)) {
            return std::unexpected(fmt::format("workflow store `{}` uses driver `{}`, which isn't registered", name, driver));
        }
    }
    if (auto duplicate = registration::duplicate_names()) return std::unexpected(std::move(*duplicate));
    return drivers;
}

}  // namespace halvern::workflow::drivers
