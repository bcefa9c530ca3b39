/*
 * Carries a batched job's end through the batch store to everything that waits on it. `job_ended`
 * applies the job's cancel and add requests, then `record_outcome` writes the outcome. When the
 * store hands back a `Recorded`, `settle` runs the batch's catch, then and finally callbacks and,
 * once the batch has finished, `continue_chain` dispatches the rest of the chain the batch sits
 * in. `report_to_parent` feeds that result into an outer batch through `record_outcome` again, so
 * nested batches settle from the inside out.
 */
#include <halvern/queue/batch/completion.hpp>

#include <halvern/context/context.hpp>
#include <halvern/queue/batch/batch.hpp>
#include <halvern/queue/batch/dispatch.hpp>
#include <halvern/queue/callback.hpp>
#include <halvern/queue/chain_dispatch.hpp>
#include <halvern/queue/manager.hpp>

#include <fmt/format.h>

namespace halvern::queue::batch {

namespace {

Result<store::BatchStore> store_of(const context::Context& context) {
    return store::BatchStore::of(*QueueManager::from_services(context.services()));
}

task::Task<void> invoke_all(const std::vector<callback::EncodedCallback>& callbacks, callback::CallbackRole role,
                            const context::Context& context) {
    // Callbacks run in their stored order, each awaited before the next starts.
    for (const callback::EncodedCallback& entry : callbacks) {
        auto running = callback::invoke(role, entry, context);
        co_await std::move(running);
    }
}

// Steps of `settle` that need the batch as stored: its callbacks, and the enclosing chain's catch.
task::Task<void> run_batch_callbacks(const Batch& batch, const store::Recorded& recorded,
                                     const std::optional<error::Error>& failure, const context::Context& context) {
    const Options& options = recorded.options;
    // Without a job's `failure`, the catch callbacks get an internal error naming this batch's
    // chain as cancelled.
    if (recorded.first_failure) {
        error::Error error = failure ? *failure
                                     : error::Error::internal(fmt::format("a batch in a chain of the batch `{}` was cancelled",
                                                                          batch.id().to_string()));
        auto catching = invoke_all(options.catch_, callback::Catch{&batch, error}, context);
        co_await std::move(catching);
        // The enclosing chain's catch callbacks run as well, unless the batch allows failures.
        if (!options.allow_failures && options.continuation) {
            auto chained = chain::run_callbacks(options.continuation->chain, error, context);
            co_await std::move(chained);
        }
    }
    // Then callbacks come after catch callbacks and before finally callbacks. A recording may set
    // more than one of the three flags.
    if (recorded.completed) {
        auto thens = invoke_all(options.then, callback::Then{&batch}, context);
        co_await std::move(thens);
    }
    if (recorded.finished) {
        auto finals = invoke_all(options.finally, callback::Finally{&batch}, context);
        co_await std::move(finals);
    }
}

}  // namespace

// Needs a current context. A batch the store no longer holds counts as not cancelled, and store
// errors are returned.
task::Task<Result<bool>> is_cancelled(BatchId batch) {
    const auto context = context::Context::expect_current("a batched job");
    auto store = store_of(context);
    if (!store) co_return std::unexpected(std::move(store).error());
    auto finding = store->find(batch);
    auto found = co_await std::move(finding);
    if (!found) co_return std::unexpected(std::move(found).error());
    co_return found->has_value() && (*found)->cancelled();
}

task::Task<Result<>> job_ended(BatchId batch, job::JobId job, std::optional<store::JobOutcome> outcome,
                               std::optional<error::Error> failure, const chain::Chain& chain, JobBatchRequests requests,
                               context::Context context) {
    // The cancel comes before the outcome is recorded. If the cancel fails, the function returns
    // before anything is recorded.
    if (requests.cancel) {
        auto store = store_of(context);
        if (!store) co_return std::unexpected(std::move(store).error());
        auto cancelling = store->cancel(batch);
        auto cancelled = co_await std::move(cancelling);
        if (!cancelled) co_return cancelled;
    }
    // With no outcome, only the cancel is applied.
    if (!outcome) co_return Result<>{};
    // Added jobs are brought in only on success. On any other outcome `requests.added` is dropped.
    if (*outcome == store::JobOutcome::succeeded && !requests.added.empty()) {
        // Counted as pending before the success is, so the batch can't finish in between.
        auto adding = add_jobs(std::move(requests.added), batch, context);
        auto added = co_await std::move(adding);
        if (!added) co_return added;
    }
    auto recording = record_outcome(batch, job, *outcome, std::move(failure), member_ids(chain),
                                    std::move(requests.new_members), std::move(context));
    co_return co_await std::move(recording);
}

// Every link ID of every member is registered with one `add` before any member is dispatched. The
// `Options` the store returns then supply the connection and queue overrides for the dispatch.
task::Task<Result<>> add_jobs(std::vector<chain::Chain> members, BatchId batch, context::Context context) {
    auto store = store_of(context);
    if (!store) co_return std::unexpected(std::move(store).error());
    std::vector<job::JobId> ids;
    for (const chain::Chain& member : members) {
        std::vector<job::JobId> links = member_ids(member);
        ids.insert(ids.end(), links.begin(), links.end());
    }
    auto adding = store->add(batch, std::move(ids));
    auto options = co_await std::move(adding);
    if (!options) co_return std::unexpected(std::move(options).error());
    auto dispatching = dispatch_members(std::move(members), QueueManager::from_services(context.services()), *store, batch,
                                        std::move(*options), context, context.values());
    co_return co_await std::move(dispatching);
}

task::Task<Result<>> record_outcome(BatchId batch, job::JobId job, store::JobOutcome outcome,
                                    std::optional<error::Error> failure, std::vector<job::JobId> rest,
                                    std::vector<job::JobId> new_members, context::Context context) {
    auto store = store_of(context);
    if (!store) co_return std::unexpected(std::move(store).error());
    auto recording = store->record(batch, job, outcome, std::move(rest), std::move(new_members));
    auto recorded = co_await std::move(recording);
    if (!recorded) co_return std::unexpected(std::move(recorded).error());
    // No `Recorded` from the store means no callbacks run and nothing continues.
    if (!*recorded) co_return Result<>{};
    // `settle` reports its own errors to the context, so the recording counts as done either way.
    auto settling = settle(batch, std::move(**recorded), std::move(failure), std::move(context));
    co_await std::move(settling);
    co_return Result<>{};
}

task::Task<void> settle(BatchId batch, store::Recorded recorded, std::optional<error::Error> failure,
                        context::Context context) {
    // A missing store or batch skips only the callbacks. The continuation below depends on
    // `recorded` alone.
    auto store = store_of(context);
    if (!store) {
        context.report(std::move(store).error());
    } else {
        auto finding = store->find(batch);
        auto found = co_await std::move(finding);
        if (!found) {
            context.report(std::move(found).error());
        } else if (*found) {
            auto running = run_batch_callbacks(**found, recorded, failure, context);
            co_await std::move(running);
        }
    }
    // The chain goes on only once the batch has finished and only when the batch belongs to a
    // chain.
    if (!recorded.finished || !recorded.options.continuation) co_return;
    auto continuing = continue_chain(*recorded.options.continuation, batch, recorded.cancelled, context);
    auto continued = co_await std::move(continuing);
    if (!continued) context.report(std::move(continued).error());
}

// A cancelled batch fails its whole continuation into the parent: every link ID of the chain is
// reported as left over, with no error. Otherwise the next link is dispatched, and the parent
// learns of success with nothing left over, or of failure with the error and all link IDs.
task::Task<Result<>> continue_chain(Continuation continuation, BatchId batch, bool cancelled, context::Context context) {
    std::vector<job::JobId> ids = member_ids(continuation.chain);
    if (cancelled) {
        auto reporting = report_to_parent(continuation.member_of, batch, store::JobOutcome::failed, std::nullopt,
                                          std::move(ids), std::move(context));
        co_return co_await std::move(reporting);
    }
    // The catch callbacks are copied out before the chain is moved into `dispatch_next`, so they
    // can still run if that dispatch fails.
    chain::Chain callbacks{{}, std::nullopt, std::nullopt, continuation.chain.catch_};
    auto dispatching = chain::dispatch_next(std::move(continuation.chain), context, context.values(), continuation.member_of);
    auto dispatched = co_await std::move(dispatching);
    if (dispatched) {
        auto reporting = report_to_parent(continuation.member_of, batch, store::JobOutcome::succeeded, std::nullopt, {},
                                          std::move(context));
        co_return co_await std::move(reporting);
    }
    auto catching = chain::run_callbacks(callbacks, dispatched.error(), context);
    co_await std::move(catching);
    auto reporting = report_to_parent(continuation.member_of, batch, store::JobOutcome::failed,
                                      std::move(dispatched).error(), std::move(ids), std::move(context));
    co_return co_await std::move(reporting);
}

task::Task<Result<>> report_to_parent(std::optional<BatchId> member_of, BatchId batch, store::JobOutcome outcome,
                                      std::optional<error::Error> failure, std::vector<job::JobId> rest,
                                      context::Context context) {
    // A batch outside any other batch has no parent to report to.
    if (!member_of) co_return Result<>{};
    // A batch link is a member of the outer batch under its own batch ID.
    auto recording = record_outcome(*member_of, batch, outcome, std::move(failure), std::move(rest), {}, std::move(context));
    co_return co_await std::move(recording);
}

}  // namespace halvern::queue::batch
