/*
 * Dispatches a chain one link at a time. The first job is pushed with the rest of the chain stored
 * in its payload, so the remaining links travel with it. The destination is the chain's connection
 * together with the chain's queue, or else the job's registered default queue, resolved by the
 * manager. `prepare_first` builds the first payload up front only for a plain job on a connection
 * that isn't sync. In every other case it hands the chain back. `PendingChain::send` returns any
 * builder failure before it dispatches anything.
 */
#include <halvern/queue/chain_dispatch.hpp>

#include <halvern/container/services.hpp>
#include <halvern/context/context.hpp>
#include <halvern/context/values.hpp>
#include <halvern/queue/dispatch.hpp>
#include <halvern/queue/job.hpp>
#include <halvern/queue/manager.hpp>

namespace halvern::queue::chain {

namespace {

// The chain after its first link, with the same connection, queue and catch callbacks.
Chain without_first(Chain chain) {
    // Precondition: `jobs` isn't empty, because erasing `begin()` of an empty vector is undefined.
    // Both callers check for this first.
    chain.jobs.erase(chain.jobs.begin());
    return chain;
}

// Queue priority is the chain's queue, then the job's registered `queue_` option, then nullopt,
// which lets `manager.destination` choose. The result is the pair (connection, queue).
Result<std::pair<std::string, std::string>> chained_destination(const Chain& rest, const QueueManager& manager,
                                                                 const EncodedJob& job) {
    std::optional<std::string> queue = rest.queue;
    if (!queue) {
        if (auto entry = job::find_registered(job.job)) {
            if (auto fallback = (*entry)->options().queue_) queue = std::string(*fallback);
        }
    }
    return manager.destination(rest.connection, std::move(queue));
}

}  // namespace

task::Task<Result<>> dispatch_next(Chain chain, context::Context context, std::shared_ptr<const context::values::Values> values,
                                   std::optional<batch::BatchId> batch) {
    // An empty chain succeeds without sending anything.
    if (chain.jobs.empty()) co_return Result<>{};
    Link first = chain.jobs.front();
    Chain rest = without_first(std::move(chain));
    if (std::holds_alternative<batch::BatchSpec>(first.step)) {
        // SEAM(batches): a batch link goes to `batch::dispatch_batch` with the rest of the chain
        // and `batch` as its continuation.
        co_return std::unexpected(error::Error::internal("a chain's batch link can't be dispatched: this build has no batches"));
    }
    // The new job's id is dropped, so only success or failure reaches the caller. No delay is
    // applied, and `batch` is passed on unchanged.
    auto dispatching = dispatch_chained(std::move(rest), std::get<EncodedJob>(std::move(first.step)), std::move(context),
                                        std::move(values), std::nullopt, batch);
    auto dispatched = co_await std::move(dispatching);
    if (!dispatched) co_return std::unexpected(std::move(dispatched).error());
    co_return Result<>{};
}

task::Task<Result<job::JobId>> dispatch_chained(Chain rest, EncodedJob job, context::Context context,
                                                std::shared_ptr<const context::values::Values> values,
                                                std::optional<std::chrono::nanoseconds> delay,
                                                std::optional<batch::BatchId> batch) {
    // A null `values` falls back to the shared empty set.
    std::shared_ptr<QueueManager> manager = QueueManager::from_services(context.services());
    auto prepared = chained_payload(std::move(rest), *manager, std::move(job),
                                    values ? *values : *context::values::Values::empty(), batch);
    if (!prepared) co_return std::unexpected(std::move(prepared).error());
    // The id is copied before the payload is moved into `push_encoded`.
    const job::JobId id = prepared->payload.id;
    auto pushing = dispatch::push_encoded(std::move(manager), std::move(prepared->payload), std::move(prepared->connection),
                                          std::move(prepared->queue), delay);
    auto pushed = co_await std::move(pushing);
    if (!pushed) co_return std::unexpected(std::move(pushed).error());
    co_return id;
}

Result<ChainedPayload> chained_payload(Chain rest, const QueueManager& manager, EncodedJob job,
                                       const context::values::Values& values, std::optional<batch::BatchId> batch) {
    auto destination = chained_destination(rest, manager, job);
    if (!destination) return std::unexpected(std::move(destination).error());
    payload::Payload payload(std::move(job), values);
    payload.batch = batch;
    payload.chain = std::move(rest);
    return ChainedPayload{std::move(payload), std::move(destination->first), std::move(destination->second)};
}

// Returns the chain unchanged when it is empty, when its first link is a batch or has a
// debounce_id, or when the destination connection is sync. Otherwise it returns the first link's
// ready payload. Errors from resolving the destination or from `is_sync` are passed on.
Result<std::variant<ChainedPayload, Chain>> prepare_first(Chain chain, const QueueManager& manager,
                                                          const context::values::Values& values,
                                                          std::optional<batch::BatchId> batch) {
    if (chain.jobs.empty()) return chain;
    const auto* job = std::get_if<EncodedJob>(&chain.jobs.front().step);
    if (job == nullptr || job->debounce_id) return chain;
    // `chain` is passed by lvalue, so `without_first` works on a copy and `chain` stays whole for
    // the return on the sync path.
    auto destination = chained_destination(without_first(chain), manager, *job);
    if (!destination) return std::unexpected(std::move(destination).error());
    auto sync = manager.is_sync(destination->first);
    if (!sync) return std::unexpected(std::move(sync).error());
    if (*sync) return chain;
    EncodedJob first = *job;
    auto prepared = chained_payload(without_first(std::move(chain)), manager, std::move(first), values, batch);
    if (!prepared) return std::unexpected(std::move(prepared).error());
    return std::move(*prepared);
}

// Runs the catch callbacks in order, one at a time, each with no batch and the same failure.
// `invoke` reports its own errors, so a failing callback doesn't stop the later ones.
task::Task<void> run_callbacks(const Chain& chain, const error::Error& failure, const context::Context& context) {
    for (const callback::EncodedCallback& entry : chain.catch_) {
        auto running = callback::invoke(callback::Catch{nullptr, failure}, entry, context);
        co_await std::move(running);
    }
}

namespace {

// A failure recorded by the builder is returned before any context is looked up.
task::Task<Result<>> send_chain(Chain chain, std::optional<error::Error> failure) {
    if (failure) co_return std::unexpected(std::move(*failure));
    const auto context = context::Context::current_for("halvern::queue::chain::PendingChain::send()");
    auto dispatching = dispatch_next(std::move(chain), context, context.values(), std::nullopt);
    co_return co_await std::move(dispatching);
}

}  // namespace

// The builder's state moves into the task, which starts only when awaited.
task::Task<Result<>> PendingChain::send() && { return send_chain(std::move(chain_), std::move(failure_)); }

}  // namespace halvern::queue::chain
