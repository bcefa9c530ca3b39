#pragma once

#include <halvern/db/builder.hpp>
#include <halvern/error/error.hpp>
#include <halvern/queue/driver.hpp>
#include <halvern/queue/ids.hpp>
#include <halvern/queue/options.hpp>
#include <halvern/task/task.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::queue {
class QueueManager;
}
namespace halvern::queue::payload {
class Payload;
}

// Running one reserved job to its end: the checks before it runs, the renewal of its reservation,
// its run under the timeout, and settling it (delete, release, retry or fail).
namespace halvern::queue::worker {

/// How a job's attempt ended, as `queue:work` prints it.
enum class Outcome : std::uint8_t { succeeded, released, deleted, debounced, missing_models, retrying, failed };

/// "succeeded", "released", "deleted", "debounced", "missing models", "retrying", "failed".
[[nodiscard]] std::string_view outcome_word(Outcome outcome) noexcept;

/// What `Worker::process` tells the loop about one job.
struct Processed {
    std::string name;  ///< the display name, else the registered job name
    std::optional<std::string> error;
    std::chrono::nanoseconds elapsed{0};
    Outcome outcome = Outcome::succeeded;
};

/// A job's error budget in the default cache store, over all its attempts. Cache failures are
/// warnings and never stop a job.
struct ErrorKeys {
    std::string errors_key;
    std::string running_key;
    std::uint32_t max_errors = 0;

    [[nodiscard]] static ErrorKeys of(const job::JobId& id, std::uint32_t max_errors);
    /// Adds the running marker; false when it was there already (a cache error counts as added).
    [[nodiscard]] task::Task<bool> mark_running() const;
    /// Counts one error; whether the count reached `max_errors` (false on a cache error).
    [[nodiscard]] task::Task<bool> count_error() const;
    [[nodiscard]] task::Task<void> clear_running() const;
    /// Forgets the counter, then the marker.
    [[nodiscard]] task::Task<void> forget() const;
};

/// The worker of one queue connection, shared read-only by the `queue:work` loop and every job
/// task. Thread-safe.
class Worker {
public:
    /// The connection's driver and the failed-jobs table; the manager's errors for a connection
    /// that isn't defined or keeps no jobs.
    [[nodiscard]] static task::Task<Result<std::shared_ptr<const Worker>>> make(std::shared_ptr<QueueManager> manager,
                                                                                std::string connection);

    Worker(std::optional<db::builder::Builder> failed, std::string connection, std::shared_ptr<driver::Driver> driver);

    const std::string& connection() const noexcept { return connection_; }
    const std::optional<db::builder::Builder>& failed_jobs() const noexcept { return failed_; }
    const std::shared_ptr<driver::Driver>& driver() const noexcept { return driver_; }

    /// One job of the first queue that has one, in the order given; none when all are empty.
    [[nodiscard]] task::Task<Result<std::unique_ptr<driver::ReservedJob>>> reserve(std::vector<std::string> queues) const;

    /// Runs `job` to its end and settles it. An error means a delete, release or fail of the
    /// reserved job failed; the job then stays reserved until its reservation lapses.
    [[nodiscard]] static task::Task<Result<Processed>> process(std::shared_ptr<const Worker> worker,
                                                               std::unique_ptr<driver::ReservedJob> job);

private:
    std::optional<db::builder::Builder> failed_;
    std::string connection_;
    std::shared_ptr<driver::Driver> driver_;
};

/// Whether the job's `retry_for` runs out within `delay` from now (false without one). Counted
/// in whole seconds from the first dispatch, saturating.
[[nodiscard]] bool past_retry_for(const payload::Payload& payload, const job::JobOptions& options,
                                  std::chrono::nanoseconds delay) noexcept;

/// The wait after attempt `attempt` fails: the list's element for it, its last past the end,
/// zero for an empty list.
[[nodiscard]] std::chrono::nanoseconds backoff_delay(const std::vector<std::chrono::nanoseconds>& backoff,
                                                     std::uint32_t attempt) noexcept;

}  // namespace halvern::queue::worker
