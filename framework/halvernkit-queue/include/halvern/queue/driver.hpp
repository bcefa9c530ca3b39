#pragma once

#include <halvern/clock/clock.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The contracts of a queue connection's store of jobs and of one reserved job.
namespace halvern::queue::driver {

/// What the driver did with a job that failed for good.
enum class FailOutcome : std::uint8_t {
    removed = 0,  ///< gone from the driver: the worker writes the failed-jobs record
    kept = 1,     ///< kept by the driver itself: no failed-jobs record
    lost = 2,     ///< no longer this worker's
};

/// Counts of one queue's jobs, all at one moment.
struct QueueStats {
    std::uint64_t ready = 0;
    std::uint64_t delayed = 0;
    std::uint64_t reserved = 0;
    std::optional<clock::Instant> oldest_created_at;
    bool operator==(const QueueStats&) const = default;
};

/// One job a worker has reserved. A "lost" answer (true) says the job was no longer this
/// worker's to change: its reservation lapsed and another took it, or it is gone.
class ReservedJob {
public:
    virtual ~ReservedJob() = default;
    [[nodiscard]] virtual std::string_view queue() const noexcept = 0;
    [[nodiscard]] virtual std::string_view payload() const noexcept = 0;
    /// Reservations of this job so far, this one included.
    [[nodiscard]] virtual std::uint32_t attempts() const noexcept = 0;
    [[nodiscard]] virtual task::Task<Result<bool>> renew() = 0;
    [[nodiscard]] virtual task::Task<Result<bool>> delete_() = 0;
    [[nodiscard]] virtual task::Task<Result<bool>> release(std::chrono::nanoseconds delay) = 0;
    /// By default the job is deleted: `removed`, or `lost`.
    [[nodiscard]] virtual task::Task<Result<FailOutcome>> fail(const error::Error& error);
};

/// A queue connection's store of jobs; shared between tasks, thread-safe.
class Driver {
public:
    virtual ~Driver() = default;
    /// Stores `payload` on `queue`, available after `delay`.
    [[nodiscard]] virtual task::Task<Result<>> push(std::string queue, std::string payload,
                                                    std::chrono::nanoseconds delay) = 0;
    /// The first ready job of the first queue that has one, in the order given.
    [[nodiscard]] virtual task::Task<Result<std::unique_ptr<ReservedJob>>> reserve(std::vector<std::string> queues) = 0;
    /// Deletes every job of `queue`, reserved ones included; answers how many.
    [[nodiscard]] virtual task::Task<Result<std::uint64_t>> clear(std::string queue) = 0;
    /// Stores `payloads` on `queue`, available now, in order.
    [[nodiscard]] virtual task::Task<Result<>> push_many(std::string queue, std::vector<std::string> payloads) = 0;
    [[nodiscard]] virtual task::Task<Result<QueueStats>> stats(std::string queue) = 0;
};

}  // namespace halvern::queue::driver
