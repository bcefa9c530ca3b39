#pragma once

#include <halvern/clock/clock.hpp>
#include <halvern/db/builder.hpp>
#include <halvern/db/connection.hpp>
#include <halvern/error/error.hpp>
#include <halvern/queue/batch/batch.hpp>
#include <halvern/queue/batch/spec.hpp>
#include <halvern/queue/ids.hpp>
#include <halvern/task/task.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::queue {
class QueueManager;
}

// The batches table and its members table: counters, member statuses, and the transitions that
// completion acts on, each decided inside the transaction that makes it.
namespace halvern::queue::batch::store {

/// A member's status, stored as "pending", "succeeded", "failed" or "skipped".
enum class JobStatus : std::uint8_t { pending, succeeded, failed, skipped };
[[nodiscard]] std::string_view status_text(JobStatus status) noexcept;

/// How a member's job ended, as completion records it.
enum class JobOutcome : std::uint8_t { succeeded, failed, skipped };

enum class Created : std::uint8_t { already_exists, finished, pending };

/// What one recorded outcome changed: the batch's options and the transitions it made.
struct Recorded {
    Options options;
    bool completed = false;      ///< the last pending member settled and the batch isn't cancelled
    bool first_failure = false;  ///< a new failure while no member had failed
    bool finished = false;       ///< no member is pending any more, and wasn't before
    bool cancelled = false;      ///< the batch is cancelled, before or by this call
};

enum class PruneKind : std::uint8_t { finished, unfinished, cancelled };

/// Member IDs per statement, and batches per prune transaction.
inline constexpr std::size_t kChunk = 200;

/// The two tables on one connection. Keeps no state but their names; shared by reference between
/// concurrent calls, which the database isolates.
class BatchStore {
public:
    BatchStore(db::AnyConnection connection, std::string table, std::string members_table);

    /// On the connection and tables of `manager`'s batch settings; "the database queue needs the
    /// database manager" without one.
    [[nodiscard]] static Result<BatchStore> of(const QueueManager& manager);

    /// Inserts the batch and a pending row for each link of each member chain, unless the ID is taken.
    [[nodiscard]] task::Task<Result<Created>> create(const BatchSpec& spec) const;
    /// Registers further pending members and clears `finished_at`; the batch's options.
    [[nodiscard]] task::Task<Result<Options>> add(BatchId batch, std::vector<job::JobId> members) const;
    /// Records `outcome` of `member`: the links after it in its chain (`rest`) skipped on a
    /// failure or skip and pending again on a revival, `added` registered on a success. None when
    /// the outcome was already recorded or the batch is gone.
    [[nodiscard]] task::Task<Result<std::optional<Recorded>>> record(BatchId batch, job::JobId member,
                                                                     JobOutcome outcome, std::vector<job::JobId> rest,
                                                                     std::vector<job::JobId> added) const;
    /// Sets `cancelled_at` unless it is set; a missing batch is no error.
    [[nodiscard]] task::Task<Result<>> cancel(BatchId batch) const;
    /// The failed members, in the order of their text.
    [[nodiscard]] task::Task<Result<std::vector<job::JobId>>> failed_job_ids(BatchId batch) const;
    [[nodiscard]] task::Task<Result<std::optional<Batch>>> find(BatchId batch) const;
    /// Deletes the batches of `kind` older than `cutoff` with their members, `kChunk` a
    /// transaction; the number of batches deleted.
    [[nodiscard]] task::Task<Result<std::uint64_t>> prune(PruneKind kind, clock::Instant cutoff) const;

private:
    db::builder::Builder batch_query(const BatchId& batch) const;
    db::builder::Builder members_query(const BatchId& batch) const;
    task::Task<Result<>> insert_members(BatchId batch, const std::vector<job::JobId>& members) const;
    task::Task<Result<std::uint64_t>> set_member_status(BatchId batch, job::JobId member, JobStatus expected,
                                                        JobStatus status) const;
    task::Task<Result<std::uint64_t>> move_members(BatchId batch, const std::vector<job::JobId>& members, JobStatus from,
                                                   JobStatus to) const;
    task::Task<Result<>> create_rows(const BatchSpec& spec, std::vector<job::JobId> members, std::string options) const;
    task::Task<Result<Options>> add_rows(BatchId batch, std::vector<job::JobId> members) const;
    task::Task<Result<std::optional<Recorded>>> record_rows(BatchId batch, job::JobId member, JobOutcome outcome,
                                                            std::vector<job::JobId> rest,
                                                            std::vector<job::JobId> added) const;
    task::Task<Result<std::uint64_t>> delete_batches(std::vector<std::string> ids) const;

    db::AnyConnection connection_;
    std::string table_;
    std::string members_table_;
};

/// The `options` column's text as `Options`; "a batch's options couldn't be read: {}" otherwise.
[[nodiscard]] Result<Options> decode_options(std::string_view text);

}  // namespace halvern::queue::batch::store
