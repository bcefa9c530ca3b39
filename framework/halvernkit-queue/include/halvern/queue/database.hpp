#pragma once

#include <halvern/clock/clock.hpp>
#include <halvern/config/queue.hpp>
#include <halvern/container/services_fwd.hpp>
#include <halvern/db/builder.hpp>
#include <halvern/queue/driver.hpp>
#include <halvern/queue/ids.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvern::db {
class DatabaseManager;
}

// The database queue: jobs as rows of the jobs table, and the failed-jobs table.
namespace halvern::queue::database {

/// The longest payload text the jobs table takes: SQLite's largest text value by default.
inline constexpr std::size_t kMaxPayloadBytes = 1'000'000'000;

/// The application's database manager, or "the database queue needs the database manager".
[[nodiscard]] Result<std::shared_ptr<db::DatabaseManager>> database_manager(const container::services::Builder& app);

/// A job this worker reserved: its row's (`id`, `attempts`) is the token every later change matches.
class DatabaseJob final : public driver::ReservedJob {
public:
    DatabaseJob(db::builder::Builder table, std::int64_t id, std::string queue, std::string payload, std::uint32_t attempts);

    std::string_view queue() const noexcept override { return queue_; }
    std::string_view payload() const noexcept override { return payload_; }
    std::uint32_t attempts() const noexcept override { return attempts_; }
    std::int64_t id() const noexcept { return id_; }
    task::Task<Result<bool>> renew() override;
    task::Task<Result<bool>> delete_() override;
    task::Task<Result<bool>> release(std::chrono::nanoseconds delay) override;

private:
    [[nodiscard]] db::builder::Builder mine() const;

    db::builder::Builder table_;
    std::int64_t id_;
    std::string queue_;
    std::string payload_;
    std::uint32_t attempts_;
};

/// The driver of a `database` connection. Holds only names and the shared manager; thread-safe.
/// No statement opens a transaction: a reservation is a compare-and-set on its row.
class DatabaseQueue final : public driver::Driver {
public:
    DatabaseQueue(std::shared_ptr<db::DatabaseManager> manager, const config::queue::DatabaseQueue& settings,
                  std::size_t max_payload_bytes = kMaxPayloadBytes);

    /// A builder on the jobs table, on the configured database connection or the default one.
    [[nodiscard]] Result<db::builder::Builder> table() const;

    task::Task<Result<>> push(std::string queue, std::string payload, std::chrono::nanoseconds delay) override;
    task::Task<Result<std::unique_ptr<driver::ReservedJob>>> reserve(std::vector<std::string> queues) override;
    task::Task<Result<std::uint64_t>> clear(std::string queue) override;
    /// At most 500 rows an insert; rows of earlier inserts stay when a later one fails.
    task::Task<Result<>> push_many(std::string queue, std::vector<std::string> payloads) override;
    task::Task<Result<driver::QueueStats>> stats(std::string queue) override;
    /// The typed reservation behind `reserve`.
    [[nodiscard]] task::Task<Result<std::unique_ptr<DatabaseJob>>> reserve_job(std::vector<std::string> queues);

private:
    [[nodiscard]] Result<> check_size(const std::string& payload) const;

    std::string table_;
    std::optional<std::string> connection_;
    std::shared_ptr<db::DatabaseManager> manager_;
    std::size_t max_payload_bytes_;
};

/// One failed-jobs row.
struct FailedJob {
    std::string connection;
    std::string queue;
    std::string payload;
    std::string error;
    job::JobId job_id;
    clock::Instant failed_at;
    bool operator==(const FailedJob&) const = default;
};

/// A builder on the failed-jobs table of `settings`.
[[nodiscard]] Result<db::builder::Builder> failed_table(const db::DatabaseManager& manager,
                                                        const config::queue::FailedJobsTable& settings);

/// Writes `record`, replacing an earlier record of the same job.
[[nodiscard]] task::Task<Result<>> record_failed(db::builder::Builder table, FailedJob record);
/// Every record, newest first.
[[nodiscard]] task::Task<Result<std::vector<FailedJob>>> list_failed(db::builder::Builder table);
[[nodiscard]] task::Task<Result<std::optional<FailedJob>>> find_failed(db::builder::Builder table, job::JobId job_id);
[[nodiscard]] task::Task<Result<bool>> delete_failed(db::builder::Builder table, job::JobId job_id);
/// Deletes the records that failed before `before`, or all; answers how many.
[[nodiscard]] task::Task<Result<std::uint64_t>> flush_failed(db::builder::Builder table, std::optional<clock::Instant> before);

/// Fails a reserved job for good: the failed-jobs record is written first, then the job's row is
/// deleted by its reservation token, so a failure between the two leaves the job in both tables
/// (and its next failure replaces the record), never in neither. Answers the driver's outcome;
/// a record that can't be written leaves the job reserved and answers the error.
[[nodiscard]] task::Task<Result<driver::FailOutcome>> fail_into(driver::ReservedJob& job, const error::Error& error,
                                                                db::builder::Builder failed, FailedJob record);

}  // namespace halvern::queue::database
