/*
 * Sends a batch's members to their queues. `dispatch_batch` creates the batch in the store, or
 * records it with a current fake, and `dispatch_members` prepares each member chain's first job.
 * Consecutive payloads bound for the same connection and queue are gathered in a `MemberGroup` and
 * sent together by `push_group` through `after_commit`. A member handed back as a chain is
 * dispatched alone. On failure, `abandon_members` cancels the batch and records the unsent members
 * as skipped.
 */
#include <halvern/queue/batch/dispatch.hpp>

#include <halvern/container/services.hpp>
#include <halvern/context/context.hpp>
#include <halvern/context/values.hpp>
#include <halvern/queue/batch/completion.hpp>
#include <halvern/queue/batch/pending.hpp>
#include <halvern/queue/chain_dispatch.hpp>
#include <halvern/queue/manager.hpp>

#include <mutex>

namespace halvern::queue::batch {

// IDs follow the chain's link order; a chain without links gives an empty list.
std::vector<job::JobId> member_ids(const chain::Chain& chain) {
    std::vector<job::JobId> ids;
    ids.reserve(chain.jobs.size());
    for (const chain::Link& link : chain.jobs) ids.push_back(link.id());
    return ids;
}

namespace {

void append_ids(std::vector<job::JobId>& to, const std::vector<job::JobId>& ids) { to.insert(to.end(), ids.begin(), ids.end()); }

// The push itself; `deferred` is set once `after_commit` has come back, so a push that runs later
// knows that the dispatch has gone on without it.
task::Task<Result<>> group_push(std::shared_ptr<QueueManager> manager, std::pair<std::string, std::string> destination,
                                std::vector<payload::Payload> payloads, std::vector<job::JobId> ids, store::BatchStore store,
                                BatchId batch, context::Context context, std::shared_ptr<const bool> deferred) {
    auto pushing = manager->push_many(std::move(destination.first), std::move(destination.second), payloads);
    auto pushed = co_await std::move(pushing);
    // While `deferred` is false, the push ran inside `after_commit`, and `push_group` returns its
    // failure to the caller, which gives the members up. Only a later failure is abandoned here.
    if (pushed || !*deferred) co_return pushed;
    // Nobody is left to give these members up: without it the batch would stay pending for ever.
    const auto current = context::Context::try_current();
    auto abandoning =
        abandon_members(std::move(store), batch, std::move(pushed).error(), std::move(ids), {}, current ? *current : context);
    co_return std::unexpected(co_await std::move(abandoning));
}

bool queue_faked(QueueManager& manager, const BatchSpec& spec) {
    // With a current fake, the whole spec is recorded and nothing reaches the store or a queue.
    auto fake = manager.fakes().current();
    if (!fake) return false;
    std::lock_guard lock(fake->mutex);
    fake->recording.batches.push_back(spec);
    return true;
}

// A payload the current fake intercepts is recorded there instead of being grouped.
bool payload_faked(QueueManager& manager, const chain::ChainedPayload& prepared) {
    auto fake = manager.fakes().current();
    if (!fake) return false;
    std::lock_guard lock(fake->mutex);
    // A fake that doesn't take this payload's job lets it be grouped and pushed as usual.
    if (!fake->recording.takes(prepared.payload.job)) return false;
    fake->recording.dispatched.push_back(fake::Dispatched{prepared.payload, prepared.connection, prepared.queue, {}});
    return true;
}

bool is_sync_member(const QueueManager& manager, const chain::Chain& member) {
    // A member without its own connection uses the configured default. A failed lookup counts as
    // not sync.
    auto sync = manager.is_sync(member.connection.value_or(manager.config().default_));
    return sync && *sync;
}

}  // namespace

task::Task<std::expected<void, PushFailure>> push_group(MemberGroup& group, std::shared_ptr<QueueManager> manager,
                                                        store::BatchStore store, BatchId batch, context::Context context) {
    // The group is emptied up front, so whatever happens it is ready for the next destination. An
    // empty group pushes nothing.
    std::vector<payload::Payload> payloads = std::exchange(group.payloads, {});
    std::vector<job::JobId> ids = std::exchange(group.ids, {});
    if (payloads.empty()) co_return std::expected<void, PushFailure>{};
    // `deferred` is shared with the push task, which reads it only after its own push fails.
    auto deferred = std::make_shared<bool>(false);
    auto registering = after_commit(group_push(std::move(manager), *group.destination, std::move(payloads), ids,
                                               std::move(store), batch, context, deferred));
    auto registered = co_await std::move(registering);
    *deferred = true;
    // The failure carries every ID of the group, so the caller can give those members up.
    if (!registered) co_return std::unexpected(PushFailure{std::move(registered).error(), std::move(ids)});
    co_return std::expected<void, PushFailure>{};
}

task::Task<error::Error> abandon_members(store::BatchStore store, BatchId batch, error::Error failure,
                                         std::vector<job::JobId> unpushed, std::span<const chain::Chain> not_reached,
                                         context::Context context) {
    // If the cancel fails, its error is returned in place of `failure`, and nothing is recorded.
    auto cancelling = store.cancel(batch);
    auto cancelled = co_await std::move(cancelling);
    if (!cancelled) co_return std::move(cancelled).error();
    // Example: `unpushed` holds a and b, and one unreached chain has the link c. Then a is
    // recorded as skipped, with b and c as the rest.
    for (const chain::Chain& member : not_reached) append_ids(unpushed, member_ids(member));
    if (unpushed.empty()) co_return failure;
    const job::JobId first = unpushed.front();
    unpushed.erase(unpushed.begin());
    auto recording = record_outcome(batch, first, store::JobOutcome::skipped, std::nullopt, std::move(unpushed), {},
                                    std::move(context));
    auto recorded = co_await std::move(recording);
    if (!recorded) co_return std::move(recorded).error();
    co_return failure;
}

task::Task<Result<>> dispatch_members(std::vector<chain::Chain> members, std::shared_ptr<QueueManager> manager,
                                      store::BatchStore store, BatchId batch, Options options, context::Context context,
                                      std::shared_ptr<const context::values::Values> values) {
    if (!values) values = context::values::Values::empty();
    MemberGroup group;
    // Gives up after a failure: `ids` first, then every member from `next` on.
    auto give_up = [&](error::Error failure, std::vector<job::JobId> ids, std::size_t next) -> task::Task<Result<>> {
        // Only members from `next` on are still whole here, because the loop moved the earlier
        // ones out.
        std::span<const chain::Chain> later(members.begin() + static_cast<std::ptrdiff_t>(next), members.end());
        auto abandoning = abandon_members(store, batch, std::move(failure), std::move(ids), later, context);
        co_return std::unexpected(co_await std::move(abandoning));
    };
    // A failed push before member `next - 1`: the group's IDs, then that member's own `ids`.
    auto give_up_push = [&](PushFailure failed, const std::vector<job::JobId>& ids, std::size_t next) {
        append_ids(failed.ids, ids);
        return give_up(std::move(failed.error), std::move(failed.ids), next);
    };
    for (std::size_t index = 0; index < members.size(); ++index) {
        chain::Chain member = std::move(members[index]);
        // The batch's connection and queue, when set, override the member's own before its sync
        // flag and preparation depend on them.
        if (options.connection) member.connection = options.connection;
        if (options.queue) member.queue = options.queue;
        std::vector<job::JobId> ids = member_ids(member);
        // The sync flag is read now, because `prepare_first` takes the member.
        const bool sync_member = is_sync_member(*manager, member);
        auto prepared = chain::prepare_first(std::move(member), *manager, *values, batch);
        if (!prepared) {
            // The group is dropped unpushed.
            group.payloads.clear();
            auto giving_up = give_up_push(PushFailure{std::move(prepared).error(), std::exchange(group.ids, {})}, ids, index + 1);
            co_return co_await std::move(giving_up);
        }
        // The group gathered so far is pushed first, because a handed-back member ends the run of
        // grouped payloads.
        if (auto* handed_back = std::get_if<chain::Chain>(&*prepared)) {
            auto pushing = push_group(group, manager, store, batch, context);
            auto pushed = co_await std::move(pushing);
            if (!pushed) {
                auto giving_up = give_up_push(std::move(pushed).error(), ids, index + 1);
                co_return co_await std::move(giving_up);
            }
            auto dispatching = chain::dispatch_next(std::move(*handed_back), context, values, batch);
            auto dispatched = co_await std::move(dispatching);
            if (dispatched) continue;
            // A sync member's dispatch failure is only reported. The batch is not cancelled and
            // the loop goes on.
            if (sync_member) {
                context.report(std::move(dispatched).error());
                continue;
            }
            auto giving_up = give_up(std::move(dispatched).error(), std::move(ids), index + 1);
            co_return co_await std::move(giving_up);
        }
        auto& ready = std::get<chain::ChainedPayload>(*prepared);
        if (payload_faked(*manager, ready)) continue;
        std::pair<std::string, std::string> destination{std::move(ready.connection), std::move(ready.queue)};
        // A new destination ends the run. Example: members bound for A, A, then B give one push of
        // two payloads to A when B is reached, and one push to B after the loop. For the first
        // member, the group is empty, so its push does nothing.
        if (group.destination != destination) {
            auto pushing = push_group(group, manager, store, batch, context);
            auto pushed = co_await std::move(pushing);
            if (!pushed) {
                auto giving_up = give_up_push(std::move(pushed).error(), ids, index + 1);
                co_return co_await std::move(giving_up);
            }
            group.destination = std::move(destination);
        }
        group.payloads.push_back(std::move(ready.payload));
        append_ids(group.ids, ids);
    }
    auto pushing = push_group(group, manager, store, batch, context);
    auto pushed = co_await std::move(pushing);
    if (!pushed) {
        // No member follows, so only the last group's IDs are given up.
        auto giving_up = give_up_push(std::move(pushed).error(), {}, members.size());
        co_return co_await std::move(giving_up);
    }
    co_return Result<>{};
}

task::Task<Result<BatchId>> dispatch_batch(BatchSpec spec, std::optional<Continuation> continuation, context::Context context,
                                           std::shared_ptr<const context::values::Values> values) {
    std::shared_ptr<QueueManager> manager = QueueManager::from_services(context.services());
    const bool continued = continuation.has_value();
    // The continuation is stored in the options, so `create` and any later `settle` receive it
    // with them.
    spec.options.continuation =
        continuation ? std::make_shared<const Continuation>(std::move(*continuation)) : std::shared_ptr<const Continuation>();
    const BatchId id = spec.id;
    if (queue_faked(*manager, spec)) co_return id;
    auto made = store::BatchStore::of(*manager);
    if (!made) co_return std::unexpected(std::move(made).error());
    auto creating = made->create(spec);
    auto created = co_await std::move(creating);
    if (!created) co_return std::unexpected(std::move(created).error());
    // A batch the store already holds is not dispatched again; its ID is returned as it is.
    if (*created == store::Created::already_exists) co_return id;
    // A batch the store reports as finished on creation is settled at once, without dispatching
    // any member.
    if (*created == store::Created::finished) {
        store::Recorded recorded{spec.options, true, false, true, false};
        auto settling = settle(id, std::move(recorded), std::nullopt, context);
        co_await std::move(settling);
        co_return id;
    }
    auto dispatching = dispatch_members(std::move(spec.jobs), std::move(manager), std::move(*made), id, spec.options,
                                        context, std::move(values));
    auto dispatched = co_await std::move(dispatching);
    if (dispatched) co_return id;
    // Without a continuation, the dispatch error goes to the caller. With one, the chain's catch
    // callbacks run, the error is reported, and the batch ID is still returned.
    if (!continued) co_return std::unexpected(std::move(dispatched).error());
    auto catching = chain::run_callbacks(spec.options.continuation->chain, dispatched.error(), context);
    co_await std::move(catching);
    context.report(std::move(dispatched).error());
    co_return id;
}

}  // namespace halvern::queue::batch

namespace halvern::queue::batch {

namespace {

task::Task<Result<BatchId>> send_batch(Result<BatchSpec> spec) {
    // A failed build returns before the current context is looked up.
    if (!spec) co_return std::unexpected(std::move(spec).error());
    const auto context = context::Context::current_for("halvern::queue::batch::PendingBatch::send()");
    auto dispatching = dispatch_batch(std::move(*spec), std::nullopt, context, context.values());
    co_return co_await std::move(dispatching);
}

}  // namespace

// The builder's state moves into the task, which starts only when awaited.
task::Task<Result<BatchId>> PendingBatch::send() && { return send_batch(std::move(*this).build()); }

}  // namespace halvern::queue::batch
