/*
 * Processes one reserved job. It reads the payload, builds a Processing from the registered job's
 * options and runs the pre-run checks. It then runs the payload under its timeout while renewing
 * the reservation every 15 seconds, settles the job, dispatches JobProcessed and answers a
 * Processed summary. An unreadable payload skips all of that and is failed directly under a name
 * taken from whatever JSON it holds. The retry_for deadline and backoff arithmetic used by
 * settle.cpp live here, as does event dispatch that reports a listener's error or panic rather
 * than passing it on.
 */
#include <halvern/queue/worker.hpp>

#include "queue/waits.hpp"
#include "queue/worker/processing.hpp"

#include <halvern/clock/now.hpp>
#include <halvern/context/context.hpp>
#include <halvern/errors/catch_panic.hpp>
#include <halvern/event/dispatch.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/queue/database.hpp>
#include <halvern/queue/job.hpp>
#include <halvern/queue/manager.hpp>
#include <halvern/panic.hpp>
#include <halvern/task/race.hpp>
#include <halvern/task/within.hpp>
#include <halvern/trace/instrument.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

#include <limits>

namespace halvern::queue::worker {

namespace {

// Used when the job's options set no timeout, and so for unregistered jobs as well.
constexpr std::chrono::seconds kDefaultTimeout{60};
// A job that finishes within this period never renews its reservation.
constexpr std::chrono::seconds kRenewalPeriod{15};

// values stay empty when the run timed out or was refused before running.
struct AttemptEnd {
    payload::RunOutcome outcome;
    RunValues values;
};

// Truncates toward zero: 1.9s gives 1 and -1.9s gives -1.
std::int64_t whole_seconds(std::chrono::nanoseconds span) noexcept {
    return std::chrono::duration_cast<std::chrono::seconds>(span).count();
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t sum = 0;
    // Overflow needs both operands to share a sign, so b's sign tells which limit was crossed.
    if (__builtin_add_overflow(a, b, &sum)) return b < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return sum;
}

// The answer of the checks before a job runs: a failure that is never retried, or none.
task::Task<std::optional<error::Error>> check_before_run(const Processing& processing) {
    const std::string& name = processing.payload.job;
    const std::uint32_t tries = processing.options.tries_.value_or(1);
    // A deadline already reached fails the job without a run, and the failure is never retried.
    if (past_retry_for(processing.payload, processing.options, std::chrono::nanoseconds::zero())) {
        co_return error::Error::internal(fmt::format("`{}` has run past its `retry_for`", name));
    }
    // Without retry_for, tries 3 refuses a fourth attempt; attempts equal to tries still run.
    if (!processing.options.retry_for_ && processing.job->attempts() > tries) {
        co_return error::Error::internal(fmt::format("`{}` has been attempted more than its {} `tries` allow", name, tries));
    }
    if (processing.error_keys) {
        auto marking = processing.error_keys->mark_running();
        const bool added = co_await std::move(marking);
        // The marker was already present, so an earlier attempt set it and never reached
        // clear_running. Its worker stopped, which counts as one error, and the job is refused
        // only if that error spends the budget.
        if (!added) {
            trace::message(trace::Level::warn, "halvern::queue",
                           "The worker running this job stopped before it finished, which counts as an error",
                           {{"job", name}});
            auto counting = processing.error_keys->count_error();
            const bool spent = co_await std::move(counting);
            if (spent) {
                co_return error::Error::internal(fmt::format("`{}` stopped its worker, and that was the last of its {} `max_errors`",
                                                             name, processing.error_keys->max_errors));
            }
        }
    }
    co_return std::nullopt;
}

// Renews the reservation every period until the attempt's race cancels it; never ends by itself.
task::Task<void> renew_reservation(std::shared_ptr<driver::ReservedJob> job) {
    while (true) {
        // The first renewal waits a full period, so renewals start 15 seconds into the attempt.
        co_await waits::sleep_for(kRenewalPeriod);
        auto renewing = job->renew();
        auto lost = co_await std::move(renewing);
        if (!lost) {
            foundation::telemetry::record_error(lost.error(), [](trace::Value field) {
                trace::message(trace::Level::warn, "halvern::queue", "The job's reservation couldn't be renewed",
                               {{"error", std::move(field)}});
            });
            // A failed renewal call is only logged; the loop keeps going and tries again next
            // period.
            continue;
        }
        if (*lost) {
            trace::message(trace::Level::warn, "halvern::queue",
                           "Another worker took over this job after its reservation lapsed, so it may run twice");
            // Renewing stops, but this branch waits on: its end would cut the job short.
            while (true) co_await waits::sleep_for(std::chrono::hours(24));
        }
    }
}

task::Task<void> run_into(const payload::Payload& payload, payload::AttemptInfo info, std::optional<payload::RunResult>& out) {
    auto running = payload.run(std::move(info));
    // The result goes into the caller's optional because within answers only whether the task
    // finished in time.
    out.emplace(co_await std::move(running));
}

// The run under the timeout and, when it ended in time, the payload's finishing step.
task::Task<AttemptEnd> run_and_finish(const Processing& processing) {
    std::optional<payload::RunResult> result;
    auto running = task::within(processing.timeout, run_into(processing.payload, processing.info, result));
    const bool in_time = co_await std::move(running);
    // Both cases become a retryable JobTimedOut, with no values.
    if (!in_time || !result) {
        co_return AttemptEnd{payload::Failed{error::Error::make(job::JobTimedOut{processing.timeout}), true}, std::nullopt};
    }
    // values is copied because finish takes them too and the attempt still answers them.
    AttemptEnd end{std::move(result->outcome), result->values};
    auto finishing = processing.payload.finish(end.outcome, std::move(result->chain), std::move(result->batch), end.values);
    Result<> finished = co_await std::move(finishing);
    // When the outcome already failed, its error is kept and finish's error is only reported;
    // otherwise finish's error turns the outcome into a retryable failure.
    if (!finished) {
        if (std::holds_alternative<payload::Failed>(end.outcome)) {
            auto reporting = processing.payload.report(std::move(finished).error(), end.values);
            co_await std::move(reporting);
        } else {
            end.outcome = payload::Failed{std::move(finished).error(), true};
        }
    }
    co_return end;
}

task::Task<AttemptEnd> attempt(const Processing& processing) {
    auto checking = trace::instrument(foundation::telemetry::untraced(), check_before_run(processing));
    std::optional<error::Error> refused = co_await std::move(checking);
    // A pre-run refusal is not retryable, so settling fails the job for good.
    if (refused) co_return AttemptEnd{payload::Failed{std::move(*refused), false}, std::nullopt};
    // The renewal runs beside the run and its finishing step, as a branch of this task rather than
    // a task of its own (which would cost a spawn and a join per job); the race cancels it and
    // waits for it when they end, so no renewal overlaps the settling call.
    auto racing = task::race(run_and_finish(processing),
                             trace::instrument(foundation::telemetry::untraced(), renew_reservation(processing.job)));
    auto raced = co_await std::move(racing);
    // renew_reservation has no return path, so its branch winning the race breaks an invariant.
    if (raced.index() != 0) halvern::panic("the renewal of a job's reservation ended before the job");
    AttemptEnd end = std::move(std::get<0>(raced));
    // The marker is cleared after every attempt that raced, so only a worker stopping mid-run
    // leaves it for the next check_before_run.
    if (processing.error_keys) {
        auto clearing = trace::instrument(foundation::telemetry::untraced(), processing.error_keys->clear_running());
        co_await std::move(clearing);
    }
    co_return end;
}

task::Task<void> notify_processed(events::JobInfo info, Outcome outcome, std::chrono::nanoseconds elapsed) {
    // elapsed comes from the steady clock, so the cast sees no negative value.
    const auto milliseconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    trace::message(trace::Level::debug, "halvern::queue", "Job processed",
                   {{"outcome", std::string(outcome_word(outcome))}, {"duration_ms", milliseconds}});
    auto dispatching = dispatch_queue_event(events::JobProcessed{std::move(info), outcome, elapsed});
    co_await std::move(dispatching);
}

task::Task<Result<Processed>> run_job(const Processing& processing, trace::Span span, waits::Clock::time_point start) {
    auto attempting = attempt(processing);
    AttemptEnd end = co_await std::move(attempting);
    std::optional<error::Error> kept;
    // The errors are copied out before the outcome is moved into settle.
    if (const auto* failed = std::get_if<payload::Failed>(&end.outcome)) kept = failed->error;
    if (const auto* abandoned = std::get_if<payload::Abandoned>(&end.outcome)) kept = abandoned->error;
    auto settling = settle(processing, std::move(end.outcome), end.values);
    Result<Outcome> settled = co_await std::move(settling);
    if (!settled) {
        // A settle error marks the span and is passed on; JobProcessed is then not dispatched.
        foundation::telemetry::record_error_status(span);
        co_return std::unexpected(std::move(settled).error());
    }
    // The span is marked only when the answer is retrying or failed and an error was kept; an
    // abandoned job's error counts too.
    if ((*settled == Outcome::retrying || *settled == Outcome::failed) && kept) foundation::telemetry::record_error_status(span);
    // elapsed runs from before the payload was read through settling.
    const auto elapsed = waits::now() - start;
    auto notifying = processing.payload.in_job_context("a queue event", end.values,
                                                       notify_processed(job_info(processing), *settled, elapsed));
    co_await std::move(notifying);
    Processed processed;
    // The display name is preferred over the registered job name.
    processed.name = processing.payload.display_name ? *processing.payload.display_name : processing.payload.job;
    if (kept) processed.error = kept->to_string();
    processed.elapsed = elapsed;
    processed.outcome = *settled;
    co_return processed;
}

const std::string* string_member(const json::Object& object, std::string_view key) {
    const json::Value* value = object.find(key);
    return value != nullptr ? value->if_string() : nullptr;
}

task::Task<Result<Processed>> process_unreadable(std::shared_ptr<const Worker> worker, std::shared_ptr<driver::ReservedJob> job,
                                                 error::Error error, waits::Clock::time_point start) {
    json::Object members;
    // A parse failure or a non-object payload leaves members empty, so the name stays at its
    // default.
    if (auto parsed = json::parse(job->payload())) {
        if (json::Object* object = parsed->if_object()) members = std::move(*object);
    }
    std::string name = "an unreadable job";
    if (const std::string* display = string_member(members, "display_name")) {
        name = *display;
    } else if (const std::string* registered = string_member(members, "job")) {
        name = *registered;
    }
    Result<driver::FailOutcome> failed = driver::FailOutcome::removed;
    if (worker->failed_jobs()) {
        // A fresh id is used unless the payload carries an id that parses.
        job::JobId id = job::new_job_id();
        if (const std::string* stored = string_member(members, "id")) {
            if (auto parsed = job::parse_job_id(*stored)) id = *parsed;
        }
        database::FailedJob record{worker->connection(), std::string(job->queue()), std::string(job->payload()),
                                   error.to_string(),    id,                       clock::timestamp_now()};
        auto failing = trace::instrument(foundation::telemetry::untraced(),
                                         database::fail_into(*job, error, worker->failed_jobs()->clone(), std::move(record)));
        failed = co_await std::move(failing);
    } else {
        auto failing = trace::instrument(foundation::telemetry::untraced(), job->fail(error));
        failed = co_await std::move(failing);
    }
    if (!failed) co_return std::unexpected(std::move(failed).error());
    // The error is reported only when the reservation still held.
    if (warn_reservation_lapsed(*worker, *failed == driver::FailOutcome::lost)) {
        context::Context::expect_current("a queue worker").report_marked(error);
    }
    // An unreadable job always answers failed, with no payload hooks or JobFailed event.
    co_return Processed{std::move(name), error.to_string(), waits::now() - start, Outcome::failed};
}

// A coroutine, so that a panic of the dispatch itself (an application without a dispatcher)
// happens inside the panic boundary.
template <class E>
task::Task<Result<>> dispatch_event(E event) {
    auto dispatching = event::dispatch(std::move(event));
    co_return co_await std::move(dispatching);
}

template <class E>
task::Task<void> dispatch_guarded(E event) {
    // catch_ turns a panic in the dispatch into an error Result.
    auto dispatching = errors::panic::catch_(dispatch_event(std::move(event)));
    Result<> dispatched = co_await std::move(dispatching);
    // The error is reported through the current context and never propagated to the worker.
    if (!dispatched) context::Context::expect_current("a queue event").report(std::move(dispatched).error());
}

}  // namespace

// Each enumerator has a case; the trailing return covers values outside the enum.
std::string_view outcome_word(Outcome outcome) noexcept {
    switch (outcome) {
        case Outcome::succeeded: return "succeeded";
        case Outcome::released: return "released";
        case Outcome::deleted: return "deleted";
        case Outcome::debounced: return "debounced";
        case Outcome::missing_models: return "missing models";
        case Outcome::retrying: return "retrying";
        case Outcome::failed: return "failed";
    }
    return "failed";
}

Worker::Worker(std::optional<db::builder::Builder> failed, std::string connection, std::shared_ptr<driver::Driver> driver)
    : failed_(std::move(failed)), connection_(std::move(connection)), driver_(std::move(driver)) {}

// Fails if the connection's driver can't be resolved or the failed-jobs setup can't be read.
task::Task<Result<std::shared_ptr<const Worker>>> Worker::make(std::shared_ptr<QueueManager> manager, std::string connection) {
    auto lookup = manager->worker_connection(connection);
    auto driver = co_await std::move(lookup);
    if (!driver) co_return std::unexpected(std::move(driver).error());
    auto failed = manager->failed_jobs();
    if (!failed) co_return std::unexpected(std::move(failed).error());
    co_return std::make_shared<const Worker>(std::move(*failed), std::move(connection), std::move(*driver));
}

task::Task<Result<std::unique_ptr<driver::ReservedJob>>> Worker::reserve(std::vector<std::string> queues) const {
    return driver_->reserve(std::move(queues));
}

task::Task<Result<Processed>> Worker::process(std::shared_ptr<const Worker> worker, std::unique_ptr<driver::ReservedJob> job) {
    const auto start = waits::now();
    // Shared so that the renewal branch and the settling steps both hold the reserved job.
    std::shared_ptr<driver::ReservedJob> shared(std::move(job));
    auto read = payload::Payload::read(shared->payload());
    if (!read) {
        auto failing = process_unreadable(std::move(worker), std::move(shared), std::move(read).error(), start);
        co_return co_await std::move(failing);
    }
    Processing processing;
    // An unregistered job keeps default options: the 60-second timeout, tries of 1 and no
    // max_errors.
    if (auto entry = job::find_registered(read->job)) processing.options = (*entry)->options();
    processing.timeout = processing.options.timeout_.value_or(kDefaultTimeout);
    // Error keys exist only when max_errors is set.
    if (processing.options.max_errors_) processing.error_keys = ErrorKeys::of(read->id, *processing.options.max_errors_);
    processing.info = payload::AttemptInfo{worker->connection(), std::string(shared->queue()), shared->attempts()};
    processing.worker = std::move(worker);
    processing.job = std::move(shared);
    processing.payload = std::move(*read);
    trace::Span span = processing.payload.span(processing.info);
    // The payload's span covers the whole run, settling and event dispatch.
    auto running = trace::instrument(span, run_job(processing, span, start));
    co_return co_await std::move(running);
}

bool past_retry_for(const payload::Payload& payload, const job::JobOptions& options, std::chrono::nanoseconds delay) noexcept {
    if (!options.retry_for_) return false;
    // Example: dispatched_at 1000 and retry_for 60s give a deadline of 1060. At now 1050, a delay
    // of 10s reaches it, so the answer is past.
    const std::int64_t deadline = saturating_add(payload.dispatched_at, whole_seconds(*options.retry_for_));
    return deadline <= saturating_add(unix_now(), whole_seconds(delay));
}

std::chrono::nanoseconds backoff_delay(const std::vector<std::chrono::nanoseconds>& backoff, std::uint32_t attempt) noexcept {
    if (backoff.empty()) return std::chrono::nanoseconds::zero();
    // Attempt 0 is read as attempt 1, so it uses the first backoff.
    const std::size_t index = attempt == 0 ? 0 : attempt - 1;
    return index < backoff.size() ? backoff[index] : backoff.back();
}

bool warn_reservation_lapsed(const Worker& worker, bool lost) {
    // Answers true while the reservation held, so callers can gate reporting on it.
    if (!lost) return true;
    trace::message(trace::Level::warn, "halvern::queue",
                   "A job's reservation lapsed before it finished, and another worker took it over",
                   {{"connection", worker.connection()}});
    return false;
}

task::Task<void> dispatch_queue_event(events::JobProcessed event) { return dispatch_guarded(std::move(event)); }
task::Task<void> dispatch_queue_event(events::JobFailed event) { return dispatch_guarded(std::move(event)); }

events::JobInfo job_info(const Processing& processing) {
    return events::JobInfo{processing.payload.job, processing.info.connection, processing.info.queue, processing.payload.id,
                           processing.info.attempt};
}

}  // namespace halvern::queue::worker
