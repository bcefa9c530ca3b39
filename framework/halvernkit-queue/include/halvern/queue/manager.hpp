#pragma once

#include <halvern/config/queue.hpp>
#include <halvern/container/lazy.hpp>
#include <halvern/container/services/builder.hpp>
#include <halvern/db/builder.hpp>
#include <halvern/queue/driver.hpp>
#include <halvern/queue/driver_factory.hpp>
#include <halvern/queue/fake.hpp>
#include <halvern/task/task.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::container::services {
class Services;
}
namespace halvern::queue::payload {
class Payload;
}

namespace halvern::queue {

/// The boot check of the custom connections: each one's driver is registered ("queue connection
/// `{}` uses the driver `{}`, which isn't registered"). Answers the drivers, for the manager.
[[nodiscard]] std::expected<QueueDrivers, std::string> check_registered_drivers(QueueDrivers drivers,
                                                                                   const config::queue::Queue& settings);

/// The queue section's boot check, stopping at the first problem: the default connection is
/// defined, every table name is an identifier, and no two jobs, then no two callbacks, share a name.
[[nodiscard]] std::optional<std::string> validate(const config::queue::Queue& settings);

/// The application's queue service: its connections, where a job goes, the drivers that keep
/// jobs, and the failed-jobs table. Thread-safe; registered in the container as an instance.
class QueueManager {
public:
    QueueManager(config::queue::Queue settings, QueueDrivers drivers, container::services::Builder services,
                 bool testing);

    /// The manager `services` holds; stops the program with "the application registers its queue
    /// manager as an instance" when none is registered.
    [[nodiscard]] static std::shared_ptr<QueueManager> from_services(const container::services::Services& services);

    const config::queue::Queue& config() const noexcept { return config_; }
    /// The application the manager was built in (its database manager, say).
    const container::services::Builder& services() const noexcept { return services_; }
    /// The stack of queue fakes that tests install.
    fake::Fakes& fakes() noexcept { return fakes_; }

    /// "queue connection `{}` isn't defined" for an unknown name.
    [[nodiscard]] Result<const config::queue::QueueDriver*> connection_config(std::string_view name) const;
    /// The connection whose driver serves `name`: the default one in the testing environment.
    [[nodiscard]] Result<std::string> effective_connection(std::string_view name) const;
    /// The connection (given, else the default) and queue (given, else its default) of a job.
    [[nodiscard]] Result<std::pair<std::string, std::string>> destination(std::optional<std::string> connection,
                                                                          std::optional<std::string> queue) const;
    [[nodiscard]] Result<bool> is_sync(std::string_view connection) const;

    /// Stores (or on `sync` runs, or on `discard` drops) one payload.
    [[nodiscard]] task::Task<Result<>> push(std::string connection, std::string queue, const payload::Payload& payload,
                                            std::chrono::nanoseconds delay);
    /// Stores payloads in one driver call; `sync` keeps no jobs and is refused.
    [[nodiscard]] task::Task<Result<>> push_many(std::string connection, std::string queue,
                                                 const std::vector<payload::Payload>& payloads);
    /// The connection's shared driver, built on first use; `sync` and `discard` are refused.
    [[nodiscard]] task::Task<Result<std::shared_ptr<driver::Driver>>> worker_connection(std::string connection);
    /// A builder on the failed-jobs table, or none when failed jobs are discarded.
    [[nodiscard]] Result<std::optional<db::builder::Builder>> failed_jobs() const;
    /// The job span's `messaging.system`: none for an unknown connection.
    [[nodiscard]] std::optional<std::string> messaging_system(std::string_view connection) const;

private:
    config::queue::Queue config_;
    fake::Fakes fakes_;
    QueueDrivers registered_drivers_;
    container::services::Builder services_;
    mutable std::mutex mutex_;
    std::map<std::string, container::lazy::Lazy<driver::Driver>, std::less<>> driver_cells_;
    /// The drivers built so far, so that a push after the first takes its driver without the cell.
    std::map<std::string, std::shared_ptr<driver::Driver>, std::less<>> built_drivers_;
    bool testing_;
};

/// The queue manager registered in the current context's container; stops the program outside
/// the application or when none is registered.
[[nodiscard]] std::shared_ptr<QueueManager> manager();

/// Awaits `work` once the surrounding database transaction commits (at once outside one).
[[nodiscard]] task::Task<Result<>> after_commit(task::Task<Result<>> work);

}  // namespace halvern::queue
