#pragma once

#include <halvern/config/config.hpp>
#include <halvern/config/env.hpp>
#include <halvern/container/services_fwd.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <memory>
#include <string_view>
#include <vector>

namespace halvern::foundation {
class Components;
}

namespace halvern::foundation::provider {

/// How a framework area plugs into the application: it may adjust the configuration while it is
/// loaded. The register and boot hooks join this interface with the component set and the boot.
class ServiceProvider {
public:
    virtual ~ServiceProvider() = default;
    /// Called once while the configuration is loaded, in provider order. Problems found here are
    /// recorded in `env` and reported with the other environment problems.
    virtual void configure(config::Config& config, config::env::Reading& env) const {
        (void)config;
        (void)env;
    }
    /// Registers the provider's services, drivers, commands and data in the component set.
    virtual void register_(Components& components) const { (void)components; }
    /// Runs once, after the build, when the application first needs booting.
    virtual task::Task<Result<>> boot(std::shared_ptr<container::services::Services> services) const {
        (void)services;
        co_return Result<>{};
    }
};

/// A provider as the build lists it: its type name, used in problem and error texts, and the
/// shared provider object.
struct Entry {
    std::string_view type_name;
    std::shared_ptr<const ServiceProvider> provider;
};

using Entries = std::vector<Entry>;

}  // namespace halvern::foundation::provider
