#pragma once

#include <halvern/error/error.hpp>
#include <halvern/queue/batch/continuation.hpp>
#include <halvern/queue/batch/spec.hpp>
#include <halvern/queue/batch/store.hpp>
#include <halvern/queue/chain.hpp>
#include <halvern/queue/ids.hpp>
#include <halvern/queue/payload.hpp>
#include <halvern/task/task.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace halvern::context {
class Context;
}
namespace halvern::context::values {
class Values;
}
namespace halvern::queue {
class QueueManager;
}

// Putting a batch on the queue: its rows first, then its members' first jobs, members that share a
// destination in one push; a failure cancels the batch and gives up the members not pushed.
namespace halvern::queue::batch {

/// The IDs of every link of `chain`, in order: what the batch counts the chain as.
[[nodiscard]] std::vector<job::JobId> member_ids(const chain::Chain& chain);

/// Members waiting to be pushed together: their destination (none while the group is fresh),
/// their first jobs' payloads in member order, and the IDs of all their links.
struct MemberGroup {
    std::optional<std::pair<std::string, std::string>> destination;
    std::vector<payload::Payload> payloads;
    std::vector<job::JobId> ids;
};

/// A push that failed, with the IDs of the group it held.
struct PushFailure {
    error::Error error;
    std::vector<job::JobId> ids;
};

/// Stores the batch with `continuation` as its options' continuation (none clears it), then pushes
/// its members with `values` as their context values; answers the batch's ID. A stored ID pushes
/// nothing again, a batch of no members settles at once, and a current queue fake records the
/// spec instead. With a continuation, a failed member dispatch runs the continuation chain's
/// catch callbacks and is reported, and the ID comes back.
[[nodiscard]] task::Task<Result<BatchId>> dispatch_batch(BatchSpec spec, std::optional<Continuation> continuation,
                                                         context::Context context,
                                                         std::shared_ptr<const context::values::Values> values);

/// Hands each member on in order: its first job's payload into the current group, or (an empty,
/// debounced, batch-first or `sync` chain) through the chain dispatcher once the members before
/// it are pushed. The options' connection and queue replace each member's. Stops at the first
/// failure, after giving up the members not pushed.
[[nodiscard]] task::Task<Result<>> dispatch_members(std::vector<chain::Chain> members, std::shared_ptr<QueueManager> manager,
                                                    store::BatchStore store, BatchId batch, Options options,
                                                    context::Context context,
                                                    std::shared_ptr<const context::values::Values> values);

/// Pushes the group's payloads in one call once the surrounding transaction commits, leaving the
/// group empty. A push that waited for the commit and fails gives its members up itself, since
/// the dispatch has gone on, before the after-commit runner reports it.
[[nodiscard]] task::Task<std::expected<void, PushFailure>> push_group(MemberGroup& group,
                                                                      std::shared_ptr<QueueManager> manager,
                                                                      store::BatchStore store, BatchId batch,
                                                                      context::Context context);

/// Gives members up after `failure`: cancels the batch and records `unpushed`, then the links of
/// `not_reached`, skipped. Answers `failure`, or the first error met on the way.
[[nodiscard]] task::Task<error::Error> abandon_members(store::BatchStore store, BatchId batch, error::Error failure,
                                                       std::vector<job::JobId> unpushed,
                                                       std::span<const chain::Chain> not_reached,
                                                       context::Context context);

}  // namespace halvern::queue::batch
