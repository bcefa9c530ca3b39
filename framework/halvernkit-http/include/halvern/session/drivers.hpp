#pragma once

#include <halvern/container/services/builder.hpp>
#include <halvern/session/store.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::config {
struct Config;
}
namespace halvern::container::bindings {
class Bindings;
}

// The session drivers registered by name while the application is built, and the choice of the
// session store from `SESSION_DRIVER`.
namespace halvern::session::drivers {

/// Builds a driver's store the first time the session middleware asks for it.
using Factory = std::function<task::Task<Result<store::BackendPtr>>(container::services::Builder)>;

/// The registered drivers in registration order; a name registered again takes the new factory.
class DriverRegistry {
public:
    void register_driver(std::string name, Factory factory);
    [[nodiscard]] bool contains(std::string_view name) const noexcept;
    [[nodiscard]] const Factory* find(std::string_view name) const noexcept;
    [[nodiscard]] std::vector<std::string> names() const;

private:
    struct Entry {
        std::string name;
        Factory factory;
    };
    std::vector<Entry> entries_;
};

/// Registers the `Backend` entry for the configured driver: a registered driver's store built
/// lazily by its factory (a registered name wins over a built-in one), the file or memory store,
/// or no store for the cookie driver. The build checked the driver's name before.
void resolve(const DriverRegistry& drivers, const config::Config& config, container::bindings::Bindings& services);

}  // namespace halvern::session::drivers
