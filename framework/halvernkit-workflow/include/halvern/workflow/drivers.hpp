#pragma once

#include <halvern/config/workflow.hpp>
#include <halvern/container/services/builder.hpp>
#include <halvern/workflow/store/store.hpp>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

// The workflow store drivers an application registers by name, and the start-up check of the
// workflow settings.
namespace halvern::workflow::drivers {

/// What a driver is given: the store's name and its settings as configured.
struct StoreRequest {
    std::string name;
    config::workflow::WorkflowStore settings;
};

/// Builds a store, on its first use, with the application's services; may fail.
using Driver = std::function<task::Task<Result<std::shared_ptr<store::Store>>>(container::services::Builder services,
                                                                               StoreRequest request)>;

/// The registered drivers: driver name → shared driver. A driver named "memory" or "database"
/// is used in place of the built-in store.
class Drivers {
public:
    /// Registers (or replaces) the driver `name`.
    Drivers& register_driver(std::string name, Driver driver);
    [[nodiscard]] bool contains(std::string_view name) const;
    /// The driver of `name`, or nullptr.
    [[nodiscard]] std::shared_ptr<const Driver> find(std::string_view name) const;

private:
    std::map<std::string, std::shared_ptr<const Driver>, std::less<>> drivers_;
};

/// The start-up check, stopping at the first problem: the default store is defined ("default
/// workflow store `{}` isn't defined"); every store, in name order, whose driver isn't built in
/// names a registered one ("workflow store `{}` uses driver `{}`, which isn't registered"); the
/// declared workflows have distinct names. Answers the drivers unchanged when all holds.
[[nodiscard]] std::expected<Drivers, std::string> check_stores(const config::workflow::Workflow& settings,
                                                               Drivers drivers);

}  // namespace halvern::workflow::drivers
