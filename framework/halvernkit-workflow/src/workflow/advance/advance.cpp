/*
 * Runs one advance of a workflow run as a queued job, and lets callers wake or cancel a run.
 * `Advance::handle` calls `advance`, which finds the store through the current context, and
 * `advance_on` claims the run with a lease. It then hands the claim to `detail::drive` inside a
 * detached context and a trace span. The `Outcome` that comes back decides what happens next: a
 * busy claim re-queues itself after `kBusyRetry`, a waiting run may queue a delayed wake-up
 * through `wake`, and a failed run ends its queue attempt without a retry. `cancel` marks the run
 * cancelled in the store and then fires `RunCancelled`.
 */
#include <halvern/workflow/advance.hpp>

#include "workflow/advance/drive.hpp"

#include <halvern/clock/now.hpp>
#include <halvern/console/theme.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/values.hpp>
#include <halvern/event/dispatch.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/queue/attempt.hpp>
#include <halvern/queue/declare.hpp>
#include <halvern/queue/dispatch.hpp>
#include <halvern/queue/manager.hpp>
#include <halvern/trace/instrument.hpp>
#include <halvern/trace/span.hpp>
#include <halvern/workflow/events.hpp>
#include <halvern/workflow/manager.hpp>

#include <fmt/format.h>

HALVERN_JOB(halvern::workflow::advance::Advance)

namespace halvern::workflow::advance {
namespace {

/// The captured context: {"logged": {..}, "hidden": {..}}; anything else restores as no values.
context::values::Values captured_values(const std::string& text) {
    json::Expected<json::Value> parsed = json::parse(text);
    const json::Object* object = parsed ? parsed->if_object() : nullptr;
    const json::Value* logged = object != nullptr ? object->find("logged") : nullptr;
    const json::Value* hidden = object != nullptr ? object->find("hidden") : nullptr;
    // Both keys must be present and both must be objects; if only one is valid, both are dropped
    // and no values are restored.
    if (logged == nullptr || hidden == nullptr || !logged->is_object() || !hidden->is_object()) return {};
    return context::values::Values(logged->as_object(), hidden->as_object());
}

// Asks the workflow `Manager` registered in the context's services for its store; a failure comes
// back as the `Result` error.
Result<std::shared_ptr<store::Store>> current_store(const context::Context& context) {
    return Manager::of(context.services())->store();
}

}  // namespace

queue::job::JobOptions Advance::options() {
    using namespace std::chrono_literals;
    // Up to 10 tries with the listed backoff delays, and an hour's timeout for each attempt.
    return queue::job::JobOptions::make().tries(10).backoff({1s, 10s, 60s}).timeout(3600s);
}

task::Task<Result<>> Advance::handle(Advance job, std::shared_ptr<queue::attempt::Attempt> attempt) {
    auto advancing = advance(job.run_id, {});
    Result<Outcome> outcome = co_await std::move(advancing);
    // An error goes back to the queue, so the job's tries and backoff apply to it.
    if (!outcome) co_return std::unexpected(std::move(outcome).error());
    // Another advance holds the claim. The run is loaded again only to learn where to queue the
    // retry, `kBusyRetry` from now.
    if (std::holds_alternative<outcome::Busy>(*outcome)) {
        Result<std::shared_ptr<store::Store>> store = current_store(context::Context::expect_current("a workflow advance"));
        if (!store) co_return std::unexpected(std::move(store).error());
        auto loading = (*store)->load(job.run_id);
        Result<std::optional<store::StoredRun>> run = co_await std::move(loading);
        if (!run) co_return std::unexpected(std::move(run).error());
        // The run has been deleted since, so there is nothing left to wake.
        if (!*run) co_return Result<>{};
        auto waking = wake(job.run_id, (*run)->workflow, (*run)->connection, (*run)->queue,
                           clock::timestamp_now() + kBusyRetry);
        co_return co_await std::move(waking);
    }
    if (auto* waiting = std::get_if<outcome::Waiting>(&*outcome)) {
        // `dispatch` is false when the run has no wake time, or when an earlier wake-up for the
        // same time is still queued.
        if (!waiting->dispatch) co_return Result<>{};
        auto waking = wake(job.run_id, waiting->workflow, waiting->connection, waiting->queue, waiting->wake_at);
        co_return co_await std::move(waking);
    }
    // Completed, Missing and LeaseLost outcomes all end the job quietly below.
    if (auto* failed = std::get_if<outcome::Failed>(&*outcome)) {
        // A failed run is retried by `workflow:retry`, not by the queue.
        if (attempt) queue::attempt::fail_without_retry(*attempt, failed->error);
    }
    co_return Result<>{};
}

task::Task<Result<Outcome>> advance(RunId id, std::map<std::string, std::string> handed) {
    Result<std::shared_ptr<store::Store>> store = current_store(context::Context::expect_current("a workflow advance"));
    if (!store) co_return std::unexpected(std::move(store).error());
    auto advancing = advance_on(std::move(*store), id, std::move(handed));
    co_return co_await std::move(advancing);
}

// Busy and Missing claims return at once without running the body. Any other claim is driven under
// a detached context that holds the values captured with the run.
task::Task<Result<Outcome>> advance_on(std::shared_ptr<store::Store> store, RunId id,
                                       std::map<std::string, std::string> handed) {
    const context::Context current = context::Context::expect_current("a workflow advance");
    auto claiming = store->claim(id, kLease);
    Result<store::Claimed> claimed = co_await std::move(claiming);
    if (!claimed) co_return std::unexpected(std::move(claimed).error());
    if (std::holds_alternative<store::Busy>(*claimed)) co_return Outcome(outcome::Busy{});
    if (std::holds_alternative<store::Missing>(*claimed)) co_return Outcome(outcome::Missing{});
    store::Claim claim = std::get<store::Claim>(std::move(*claimed));

    const context::Context detached = current.detached();
    detached.restore_values(captured_values(claim.run.context));
    const std::string run_text = id.to_string();
    const std::string workflow = claim.run.workflow;
    trace::Span span = trace::span(trace::Level::info, "halvern::workflow", "workflow",
                                   {{"workflow.run", run_text},
                                    {"workflow.name", workflow},
                                    {"otel.name", fmt::format("workflow {}", workflow)},
                                    {"otel.status_code", trace::Empty{}}});
    // The span goes inside the context's scope, which makes the task's locals afresh.
    auto driving = detached.scope(trace::instrument(span, detail::drive(std::move(store), std::move(claim), std::move(handed))));
    Result<Outcome> outcome = co_await std::move(driving);
    // An error and a Failed outcome both mark the span as errored; any other outcome leaves its
    // status empty.
    if (!outcome || std::holds_alternative<outcome::Failed>(*outcome)) foundation::telemetry::record_error_status(span);
    co_return outcome;
}

task::Task<Result<>> wake(RunId id, std::string workflow, std::string connection, std::string queue,
                          std::optional<Timestamp> at) {
    const context::Context context = context::Context::expect_current("a workflow wake-up");
    // Delayed only when the time is still ahead. For example, `at` = now+30s is delayed by 30s,
    // while `std::nullopt` or a past time is dispatched at once.
    const bool delayed = at && *at > clock::timestamp_now();
    if (delayed) {
        Result<bool> sync = queue::QueueManager::from_services(context.services())->is_sync(connection);
        if (!sync) co_return std::unexpected(std::move(sync).error());
        // On a sync connection, a delayed wake-up is dropped and nothing is dispatched.
        if (*sync) co_return Result<>{};
    }
    auto pending = queue::dispatch::dispatch(Advance{id})
                       .on_connection(std::move(connection))
                       .on_queue(std::move(queue))
                       .display_name(fmt::format("workflow {}", console::theme::short_type_name(workflow)));
    if (delayed) pending = std::move(pending).delay_until(*at);
    auto sending = std::move(pending).send();
    auto sent = co_await std::move(sending);
    if (!sent) co_return std::unexpected(std::move(sent).error());
    co_return Result<>{};
}

// Returns false, or an error, exactly as the store gave it, and fires nothing then. The run is
// loaded only for its workflow name; if the run is gone, the event carries an empty name.
task::Task<Result<bool>> cancel(context::Context context, RunId id, std::optional<std::string> reason) {
    Result<std::shared_ptr<store::Store>> store = current_store(context);
    if (!store) co_return std::unexpected(std::move(store).error());
    auto cancelling = (*store)->cancel(id, reason, clock::timestamp_now());
    Result<bool> cancelled = co_await std::move(cancelling);
    if (!cancelled || !*cancelled) co_return cancelled;
    auto loading = (*store)->load(id);
    Result<std::optional<store::StoredRun>> run = co_await std::move(loading);
    if (!run) co_return std::unexpected(std::move(run).error());
    std::string workflow = *run ? (*run)->workflow : std::string();
    auto firing = context.scope(detail::fire(events::RunCancelled{id, std::move(workflow), std::move(reason)}));
    // `fire` reports a listener's error or panic itself, so the cancellation still returns true.
    co_await std::move(firing);
    co_return true;
}

}  // namespace halvern::workflow::advance
