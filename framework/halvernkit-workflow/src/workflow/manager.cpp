/*
 * Owns the application's default workflow store and builds it on first use. The constructor picks
 * out the default store's settings. store() caches the built store behind a mutex. build() prefers
 * a registered driver, wrapped in a LazyStore, and otherwise falls back to the built-in memory or
 * database store.
 */
#include <halvern/workflow/manager.hpp>

#include <halvern/container/services.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/panic.hpp>
#include <halvern/workflow/store/database.hpp>
#include <halvern/workflow/store/lazy.hpp>
#include <halvern/workflow/store/memory.hpp>

#include <fmt/format.h>

namespace halvern::workflow {
namespace {

config::workflow::WorkflowStore default_settings(const config::workflow::Workflow& settings) {
    auto found = settings.stores.find(settings.default_);
    // check_stores refuses an undefined default at startup, so reaching this panic means that
    // check did not run.
    if (found == settings.stores.end()) halvern::panic("startup checks that the default workflow store is defined");
    return found->second;
}

}  // namespace

Manager::Manager(const config::workflow::Workflow& settings, drivers::Drivers drivers, container::services::Builder app)
    : name_(settings.default_), settings_(default_settings(settings)), drivers_(std::move(drivers)), app_(std::move(app)) {}

std::shared_ptr<Manager> Manager::of(const container::services::Services& services) {
    std::shared_ptr<Manager> manager = services.get<Manager>();
    if (!manager) halvern::panic("the application registers its workflow manager as an instance");
    return manager;
}

Result<std::shared_ptr<store::Store>> Manager::store() {
    {
        std::lock_guard lock(slot_mutex_);
        if (store_) return store_;
    }
    // The build runs outside the lock. Two racing callers may both build, but only the first
    // result stored is kept, and both return that one.
    Result<std::shared_ptr<store::Store>> built = build();
    if (!built) return built;
    std::lock_guard lock(slot_mutex_);
    if (!store_) store_ = std::move(*built);
    return store_;
}

Result<std::shared_ptr<store::Store>> Manager::build() const {
    const std::string_view driver = config::workflow::driver_name(settings_);
    // A registered driver is chosen even when its name is "memory" or "database".
    if (auto registered = drivers_.find(driver)) {
        return std::make_shared<store::lazy::LazyStore>(name_, settings_, std::move(registered), app_);
    }
    if (std::holds_alternative<config::workflow::WorkflowMemoryStore>(settings_)) {
        return std::make_shared<store::memory::MemoryStore>();
    }
    if (const auto* database = std::get_if<config::workflow::WorkflowDatabaseStore>(&settings_)) {
        std::shared_ptr<db::DatabaseManager> databases;
        // The database manager comes from the application container; a missing container or
        // manager gives an internal error.
        if (auto container = container::services::Services::from(app_)) databases = container->get<db::DatabaseManager>();
        if (!databases) return std::unexpected(error::Error::internal("the database workflow store needs the database manager"));
        auto made = store::database::DatabaseStore::make(std::move(databases), *database);
        if (!made) return std::unexpected(std::move(made).error());
        return std::shared_ptr<store::Store>(std::move(*made));
    }
    return std::unexpected(error::Error::msg(
        fmt::format("workflow store `{}` uses driver `{}`, which isn't registered", name_, driver)));
}

}  // namespace halvern::workflow
