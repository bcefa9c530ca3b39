#pragma once

#include <halvern/config/workflow.hpp>
#include <halvern/container/services/builder.hpp>
#include <halvern/container/services_fwd.hpp>
#include <halvern/workflow/drivers.hpp>
#include <halvern/workflow/store/store.hpp>

#include <memory>
#include <mutex>
#include <string>

namespace halvern::workflow {

/// The workflow engine's service: builds the configured run store once and shares it with the
/// advance job, the resume path and the commands. It holds the application only weakly.
class Manager {
public:
    /// The default store's name and settings come from `settings`; start-up checked that the
    /// default store is defined.
    Manager(const config::workflow::Workflow& settings, drivers::Drivers drivers, container::services::Builder app);

    /// The application's manager; its absence is the foundation's fault (a panic).
    [[nodiscard]] static std::shared_ptr<Manager> of(const container::services::Services& services);

    /// The shared store, or the build error (the next call builds again). Never waits: a
    /// registered driver's own build is deferred to the lazy store's first operation.
    [[nodiscard]] Result<std::shared_ptr<store::Store>> store();

    [[nodiscard]] const std::string& name() const noexcept { return name_; }

private:
    [[nodiscard]] Result<std::shared_ptr<store::Store>> build() const;

    std::string name_;
    config::workflow::WorkflowStore settings_;
    drivers::Drivers drivers_;
    container::services::Builder app_;
    std::mutex slot_mutex_;
    std::shared_ptr<store::Store> store_;
};

}  // namespace halvern::workflow
