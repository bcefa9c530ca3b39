#pragma once

#include <halvern/container/services/builder.hpp>
#include <halvern/container/services/erased.hpp>
#include <halvern/container/services/service_id.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

namespace halvern::container::lazy {
class LazyCell;
}

namespace halvern::container::services {

/// What builds a service: called with the `Builder` of its build, it returns the operation that
/// yields the service. Shared by the slot and every build that runs it; safe to call concurrently.
using FactoryFn = std::function<task::Task<Result<Erased>>(Builder)>;
using SharedFactory = std::shared_ptr<const FactoryFn>;

/// Slot kinds. `Instance`: registered ready-made. `Singleton`: built by its factory on first
/// resolution, then kept in the cell. `Factory`: built anew on every resolution.
struct Instance {
    Erased value;
};
struct Singleton {
    SharedFactory factory;
    std::shared_ptr<lazy::LazyCell> cell;
};
struct Factory {
    SharedFactory factory;
};
using SlotKind = std::variant<Instance, Singleton, Factory>;

/// One registration: immutable once made, shared by pointer between the container's map and
/// every resolution that looks it up.
struct Slot {
    SlotKind kind;
    /// The registered type (the interface type for a service registered as an interface).
    ServiceId id;
    /// The code that registered the slot; none means the application itself.
    std::optional<std::string_view> registrar;

    /// The value without building: an instance's, or a singleton's once its cell is ready.
    std::optional<Erased> get() const;
};

}  // namespace halvern::container::services
