#pragma once

#include <halvern/cache/store.hpp>
#include <halvern/config/cache.hpp>
#include <halvern/container/services/builder.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace halvern::container::bindings {
class Bindings;
}

// The store drivers an application registers by name, and the start-up check of the cache settings.
namespace halvern::cache::drivers {

/// What a driver's factory is given: the store's name and its settings as configured.
struct StoreRequest {
    std::string name;
    config::cache::CacheDriver settings;
};

/// Builds a store for a request, on the store's first use, with the application's services.
using DriverFactory = std::function<task::Task<Result<std::shared_ptr<store::CacheStore>>>(
    container::services::Builder services, StoreRequest request)>;

/// The custom drivers: driver name → shared factory. A name of a built-in driver replaces it.
class CacheDrivers {
public:
    /// Registers (or replaces) the driver `name`.
    CacheDrivers& register_driver(std::string name, DriverFactory factory);
    [[nodiscard]] bool contains(std::string_view name) const;
    /// The factory of `name`, or nullptr.
    [[nodiscard]] std::shared_ptr<const DriverFactory> find(std::string_view name) const;

private:
    std::unordered_map<std::string, std::shared_ptr<const DriverFactory>> factories_;
};

/// The start-up check: every custom store's driver is registered ("cache store `{}` uses driver
/// `{}`, which isn't registered"), and no failover store reaches itself ("cache store `{}` fails
/// over to itself"), is empty ("failover cache store `{}` has no stores") or names an undefined
/// store ("failover cache store `{}` uses store `{}`, which isn't defined"); stores in name order.
/// Answers the drivers for the manager, or none when `registrations` already hold the
/// application's own `CacheManager`.
[[nodiscard]] std::expected<std::optional<CacheDrivers>, std::string> check(
    const CacheDrivers& drivers, const config::cache::Cache& settings, bool has_own_manager);

}  // namespace halvern::cache::drivers
