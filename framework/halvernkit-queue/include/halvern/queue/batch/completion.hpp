#pragma once

#include <halvern/error/error.hpp>
#include <halvern/queue/attempt.hpp>
#include <halvern/queue/batch/continuation.hpp>
#include <halvern/queue/batch/store.hpp>
#include <halvern/queue/chain.hpp>
#include <halvern/queue/ids.hpp>
#include <halvern/task/task.hpp>

#include <optional>
#include <vector>

namespace halvern::context {
class Context;
}

// What happens around a member job: the cancel check before it runs, its outcome recorded after,
// and the batch's callbacks, the chain after the batch and the batch it belongs to, each run by
// the one record that made its transition.
namespace halvern::queue::batch {

using attempt::JobBatchRequests;

/// True when the batch is stored and cancelled; false for one that isn't, or isn't stored.
[[nodiscard]] task::Task<Result<bool>> is_cancelled(BatchId batch);

/// A member job ended with `outcome` (none for a job that runs again): its cancel request, then
/// (after a success) the chains it added, then the outcome with the IDs of `chain`'s links.
[[nodiscard]] task::Task<Result<>> job_ended(BatchId batch, job::JobId job, std::optional<store::JobOutcome> outcome,
                                             std::optional<error::Error> failure, const chain::Chain& chain,
                                             JobBatchRequests requests, context::Context context);

/// Registers the links of `members` in the batch, then dispatches them as members.
[[nodiscard]] task::Task<Result<>> add_jobs(std::vector<chain::Chain> members, BatchId batch, context::Context context);

/// Records `outcome` of `job` with its chain's rest and, after a success, its new members; the
/// record's transitions are then settled.
[[nodiscard]] task::Task<Result<>> record_outcome(BatchId batch, job::JobId job, store::JobOutcome outcome,
                                                  std::optional<error::Error> failure, std::vector<job::JobId> rest,
                                                  std::vector<job::JobId> new_members, context::Context context);

/// Runs what `recorded`'s transitions release: `catch` (and the continuation chain's catch
/// callbacks unless failures are allowed), `then`, `finally`, and the chain after the batch.
/// Reports its own failures.
task::Task<void> settle(BatchId batch, store::Recorded recorded, std::optional<error::Error> failure,
                        context::Context context);

/// Moves the chain after a finished batch on (a cancelled batch fails it), then tells the batch
/// the chain belongs to.
[[nodiscard]] task::Task<Result<>> continue_chain(Continuation continuation, BatchId batch, bool cancelled,
                                                  context::Context context);

/// Records `batch` as a member of `member_of`, if any, with `outcome`.
[[nodiscard]] task::Task<Result<>> report_to_parent(std::optional<BatchId> member_of, BatchId batch,
                                                    store::JobOutcome outcome, std::optional<error::Error> failure,
                                                    std::vector<job::JobId> rest, context::Context context);

}  // namespace halvern::queue::batch
