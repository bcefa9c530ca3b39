#pragma once

#include <halvern/config/aws_credentials.hpp>
#include <halvern/config/env.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace halvern::config::cloud_records {
struct CloudConfig;
}  // namespace halvern::config::cloud_records

namespace halvern::config::queue {

/// Where the managed queue's log lines go unless `HALVERN_CLOUD_LOG_SOCKET` says otherwise.
inline constexpr std::string_view kCloudLogSocket = "unix:///tmp/cloud-init.sock";
/// The platform's queue agent socket when an enabled agent names none.
inline constexpr std::string_view kCloudAgentSocket = "/tmp/cloud-agent.sock";

struct DatabaseQueue {
    std::string table = "jobs";
    std::string queue = "default";
    std::optional<std::string> connection;  ///< the database connection holding the table
    bool operator==(const DatabaseQueue&) const = default;
};

struct RedisQueue {
    std::string connection = "default";  ///< the Redis connection's name
    std::string queue = "default";
    std::optional<env::Seconds> duration;
    bool operator==(const RedisQueue&) const = default;
};

struct Overflow {
    std::optional<std::string> store;
    bool always = false;
    bool operator==(const Overflow&) const = default;
};

struct SqsQueue {
    std::string prefix;
    std::string suffix;
    std::string queue = "default";
    std::optional<std::string> region;
    std::optional<std::string> endpoint;
    std::optional<AwsCredentials> credentials;
    std::optional<Overflow> overflow;
    bool operator==(const SqsQueue&) const = default;
};

/// The hosted platform's managed queue: an SQS-style queue plus the platform's sockets.
struct CloudQueue : SqsQueue {
    std::string log_socket{kCloudLogSocket};
    std::optional<std::filesystem::path> agent_socket;
    bool operator==(const CloudQueue&) const = default;

    /// The managed queue that the platform's record describes.
    [[nodiscard]] static CloudQueue from_record(const cloud_records::CloudConfig& record);
};

struct SyncQueue {
    bool operator==(const SyncQueue&) const = default;
};
struct DiscardQueue {
    bool operator==(const DiscardQueue&) const = default;
};
/// A driver registered by name; `value` is the application's own and never set here.
struct CustomQueue {
    std::string driver;
    std::string queue;
    std::shared_ptr<const void> value;
    bool operator==(const CustomQueue&) const = default;
};

/// The driver of one connection, with its settings.
struct QueueDriver {
    std::variant<DatabaseQueue, RedisQueue, SqsQueue, CloudQueue, SyncQueue, DiscardQueue, CustomQueue> kind;

    /// "database", "redis", "sqs", "cloud", "sync", "discard", or a custom driver's name.
    [[nodiscard]] std::string_view as_str() const noexcept;
    /// The queue a job goes to when its dispatcher names none.
    [[nodiscard]] std::string_view default_queue() const noexcept;
    bool operator==(const QueueDriver&) const = default;
};

/// Failed jobs kept in a database table.
struct FailedJobsTable {
    std::string table = "failed_jobs";
    std::optional<std::string> connection;
    bool operator==(const FailedJobsTable&) const = default;
};
/// Failed jobs not kept at all.
struct FailedJobsDiscarded {
    bool operator==(const FailedJobsDiscarded&) const = default;
};

/// Where failed jobs are kept: a database table, or nowhere.
struct FailedJobs {
    std::variant<FailedJobsTable, FailedJobsDiscarded> kind;
    bool operator==(const FailedJobs&) const = default;
};

struct Batches {
    std::string table = "job_batches";
    std::string jobs_table = "job_batch_jobs";
    std::optional<std::string> connection;
    bool operator==(const Batches&) const = default;
};

/// The default connection's name, every named connection, and where failed jobs and batches are
/// kept. A default-constructed value holds the defaults.
struct Queue {
    std::string default_ = "database";  ///< need not name an entry of `connections`
    std::map<std::string, QueueDriver, std::less<>> connections = default_connections();
    FailedJobs failed;
    Batches batches;

    /// The queue keys, the AWS keys for "sqs" and the managed queue for "cloud". Bad values
    /// become problems in `env`; an unreadable managed queue leaves "cloud" out.
    [[nodiscard]] static Queue from_env(env::Reading& env);
    /// "database", "discard", "redis", "sqs" and "sync", each with its defaults.
    [[nodiscard]] static std::map<std::string, QueueDriver, std::less<>> default_connections();

    /// Inserts or replaces the connection `name`.
    Queue& connection(std::string_view name, QueueDriver driver) &;
    [[nodiscard]] Queue connection(std::string_view name, QueueDriver driver) && {
        return std::move(connection(name, std::move(driver)));
    }

    bool operator==(const Queue&) const = default;
};

}  // namespace halvern::config::queue
