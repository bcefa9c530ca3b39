#pragma once

#include <halvern/container/services/builder.hpp>
#include <halvern/feature/store/flag_store.hpp>
#include <halvern/task/task.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>

// The flag-store drivers by name, from which the build picks the configured store.
namespace halvern::feature::store {

/// Builds a store the first time the `Store` service is resolved.
class Driver {
public:
    virtual ~Driver() = default;
    [[nodiscard]] virtual task::Task<Result<FlagStorePtr>> build(container::services::Builder services) const = 0;
};

using DriverPtr = std::shared_ptr<const Driver>;

/// An empty `MemoryStore`.
class MemoryDriver final : public Driver {
public:
    task::Task<Result<FlagStorePtr>> build(container::services::Builder services) const override;
};

/// A `DatabaseStore` with the feature settings' table and connection and the application's
/// database manager; it doesn't touch the database.
class DatabaseDriver final : public Driver {
public:
    task::Task<Result<FlagStorePtr>> build(container::services::Builder services) const override;
};

/// Driver name → driver. `defaults()` holds "memory" and "database"; registering a name that is
/// present replaces its driver. Not thread-safe: filled while the application is built.
class Drivers {
public:
    [[nodiscard]] static Drivers defaults();

    Drivers& register_driver(std::string name, DriverPtr driver);
    [[nodiscard]] bool contains(std::string_view name) const;
    /// The driver of `name`, or nullptr.
    [[nodiscard]] DriverPtr find(std::string_view name) const;

private:
    std::map<std::string, DriverPtr, std::less<>> drivers_;
};

}  // namespace halvern::feature::store
