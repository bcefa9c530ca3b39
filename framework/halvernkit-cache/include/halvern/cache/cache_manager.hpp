#pragma once

#include <halvern/cache/drivers.hpp>
#include <halvern/cache/repository.hpp>
#include <halvern/cache/store.hpp>
#include <halvern/config/cache.hpp>
#include <halvern/container/services/builder.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

// The application's one cache service: the configured stores by name, each built on first use.
namespace halvern::cache {

/// Builds a database store from the services and the store's settings.
using DatabaseFactory = std::function<Result<std::shared_ptr<store::CacheStore>>(
    container::services::Builder services, const config::cache::DatabaseCache& settings)>;

/// A store's settings until it is built, then the store, for good.
struct StoreSlot {
    struct Configured {
        config::cache::CacheDriver settings;
    };
    struct Built {
        std::shared_ptr<store::CacheStore> store;
    };
    std::variant<Configured, Built> state;
};

/// Hands out repositories over its stores, building each store the first time its name is asked
/// for (custom drivers and drivers this build lacks as lazy stores) and keeping it for the life
/// of the application. One blocking mutex guards the slots, never held across a build.
/// Thread-safe; registered in the container as an instance.
class CacheManager {
public:
    CacheManager(const config::cache::Cache& settings, drivers::CacheDrivers drivers,
                 container::services::Builder services, DatabaseFactory database_factory = nullptr);

    /// A repository of the store `name`; "cache store `{}` isn't defined" for an unknown name, or
    /// the error of building it (the store is then built again by the next request).
    [[nodiscard]] Result<repository::Repository> store(std::string_view name);
    [[nodiscard]] Result<repository::Repository> default_store();
    [[nodiscard]] const std::string& default_name() const noexcept { return default_; }
    /// "default cache store `array` isn't defined; use `memory` for the in-memory store", or
    /// "default cache store `{}` isn't defined".
    [[nodiscard]] Result<> check_default_store() const;
    /// The settings the store `name` was configured with, if any.
    [[nodiscard]] const config::cache::CacheDriver* configured(std::string_view name) const;

private:
    Result<std::shared_ptr<store::CacheStore>> resolve(std::string_view name);
    Result<std::shared_ptr<store::CacheStore>> build(const std::string& name, const config::cache::CacheDriver& settings);

    std::string default_;
    std::shared_ptr<const std::string> prefix_;
    drivers::CacheDrivers drivers_;
    container::services::Builder services_;
    mutable std::mutex mutex_;
    std::map<std::string, StoreSlot, std::less<>> stores_;
    std::map<std::string, config::cache::CacheDriver, std::less<>> settings_;
    DatabaseFactory database_factory_;
};

}  // namespace halvern::cache
