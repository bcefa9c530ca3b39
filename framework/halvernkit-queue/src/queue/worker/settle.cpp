/*
 * Settles a job after its attempt by mapping the payload's RunOutcome to a delete, release or fail
 * on the reserved job and answering the worker's Outcome. Failures go through handle_failure,
 * which chooses between a release after a rate limit's wait, a release after backoff, and failing
 * the job for good. It weighs the retry_for deadline, the tries and the max_errors counter.
 * Failing for good records the job, runs the payload's failure handling and dispatches JobFailed.
 * settle forgets the error keys after every outcome other than a release.
 */
#include "queue/worker/processing.hpp"

#include <halvern/clock/now.hpp>
#include <halvern/context/context.hpp>
#include <halvern/error/dyn_error.hpp>
#include <halvern/errors/report_marker.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/queue/database.hpp>
#include <halvern/rate_limit/limiter.hpp>
#include <halvern/task/within.hpp>
#include <halvern/trace/instrument.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

#include <limits>

namespace halvern::queue::worker {

namespace {

// The whole cause chain is walked, so a rate-limit refusal wrapped in other errors is still found.
const rate_limit::TooManyAttempts* rate_limited(const error::Error& error) noexcept {
    for (const error::DynError* link = &error.cause(); link != nullptr; link = link->source()) {
        if (const auto* refused = link->as<rate_limit::TooManyAttempts>()) return refused;
    }
    return nullptr;
}

task::Task<Result<Outcome>> delete_job(const Processing& processing, Outcome outcome) {
    auto deleting = trace::instrument(foundation::telemetry::untraced(), processing.job->delete_());
    auto lost = co_await std::move(deleting);
    // A driver error is passed on as the settle error.
    if (!lost) co_return std::unexpected(std::move(lost).error());
    // A lapsed reservation is only warned; the intended outcome is still answered.
    warn_reservation_lapsed(*processing.worker, *lost);
    co_return outcome;
}

task::Task<Result<Outcome>> release_job(const Processing& processing, std::chrono::nanoseconds delay, Outcome outcome) {
    auto releasing = trace::instrument(foundation::telemetry::untraced(), processing.job->release(delay));
    auto lost = co_await std::move(releasing);
    if (!lost) co_return std::unexpected(std::move(lost).error());
    warn_reservation_lapsed(*processing.worker, *lost);
    co_return outcome;
}

task::Task<bool> out_of_attempts(const Processing& processing) {
    // With retry_for set, tries is ignored and only the deadline counts. Otherwise tries defaults
    // to 1, so a job without tries has spent its attempts after its first run. Example: tries 3
    // and attempts 2 is not the last attempt.
    const bool last = processing.options.retry_for_
                          ? past_retry_for(processing.payload, processing.options, std::chrono::nanoseconds::zero())
                          : processing.job->attempts() >= processing.options.tries_.value_or(1);
    if (last) co_return true;
    // Only when attempts remain does the max_errors counter get a say. A job without the counter
    // is then retried.
    if (!processing.error_keys) co_return false;
    auto counting = processing.error_keys->count_error();
    co_return co_await std::move(counting);
}

task::Task<void> warn_retry(std::string job, std::uint32_t attempt, std::chrono::nanoseconds backoff, error::Error error) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(backoff).count();
    // A negative backoff clamps to 0 for the unsigned field.
    const auto retry_in_ms = milliseconds < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(milliseconds);
    // Marked as reports are: the worker's own "retrying" line already tells the console.
    errors::report::write_marked([&] {
        foundation::telemetry::record_error(error, [&](trace::Value field) {
            trace::message(trace::Level::warn, "halvern::queue",
                           fmt::format("The job failed and will be retried: {}", error.to_string()),
                           {{"job", job},
                            {"attempt", static_cast<std::uint64_t>(attempt)},
                            {"retry_in_ms", retry_in_ms},
                            {"error", std::move(field)}});
        });
    });
    // Nothing is awaited; being a Task lets it run inside the payload's in_job_context.
    co_return;
}

task::Task<void> notify_failed(events::JobInfo info, error::Error error) {
    auto dispatching = dispatch_queue_event(events::JobFailed{std::move(info), std::make_shared<const error::Error>(error)});
    co_await std::move(dispatching);
    // The event goes out first; then the error is reported through the current context, marked as
    // reports are.
    context::Context::expect_current("a failed job").report_marked(error);
}

// Fails the job for good: the failed-jobs record first, then the job's row (so it is never in
// neither table), then the payload's failure handling under the job's timeout and `JobFailed`.
task::Task<Result<Outcome>> fail_job(const Processing& processing, error::Error error, RunValues values) {
    // This default is overwritten by one branch or the other.
    Result<driver::FailOutcome> failed = driver::FailOutcome::removed;
    // With a failed-jobs table, fail_into removes the job and writes the record built here;
    // without one, the driver's own fail is used.
    if (const auto& table = processing.worker->failed_jobs()) {
        database::FailedJob record{processing.worker->connection(), processing.info.queue,
                                   std::string(processing.job->payload()), error.to_string(), processing.payload.id,
                                   clock::timestamp_now()};
        auto failing = trace::instrument(foundation::telemetry::untraced(),
                                         database::fail_into(*processing.job, error, table->clone(), std::move(record)));
        failed = co_await std::move(failing);
    } else {
        auto failing = trace::instrument(foundation::telemetry::untraced(), processing.job->fail(error));
        failed = co_await std::move(failing);
    }
    if (!failed) co_return std::unexpected(std::move(failed).error());
    // A lost reservation means another worker holds the job, so failure handling and JobFailed are
    // skipped here.
    if (*failed == driver::FailOutcome::lost) {
        warn_reservation_lapsed(*processing.worker, true);
        co_return Outcome::failed;
    }
    // The payload's failure handling is bounded by the job's timeout. Running over reports a
    // JobTimedOut, but the failing still goes on to the event.
    auto handling = task::within(processing.timeout, processing.payload.fail(processing.info, error, values));
    const bool in_time = co_await std::move(handling);
    if (!in_time) {
        auto reporting = processing.payload.report(error::Error::make(job::JobTimedOut{processing.timeout}), values);
        co_await std::move(reporting);
    }
    auto notifying = processing.payload.in_job_context("a failed job", values, notify_failed(job_info(processing), error));
    co_await std::move(notifying);
    co_return Outcome::failed;
}

task::Task<Result<Outcome>> handle_failure(const Processing& processing, error::Error error, bool retry, RunValues values) {
    if (retry) {
        // Rate limits are honoured only for retryable failures. Such a release answers released,
        // not retrying, so it skips the tries and max_errors checks, and settle keeps the error
        // keys.
        if (const auto* limited = rate_limited(error)) {
            const auto wait = limited->retry_after;
            // If waiting out retry_after would reach the retry_for deadline, the job fails now
            // instead of being released.
            if (past_retry_for(processing.payload, processing.options, wait)) {
                auto failing = fail_job(processing, std::move(error), std::move(values));
                co_return co_await std::move(failing);
            }
            auto releasing = release_job(processing, wait, Outcome::released);
            co_return co_await std::move(releasing);
        }
    }
    // Example: backoff {10s, 30s} gives 10s on attempt 1 and 30s on attempt 2 or any later
    // attempt.
    const auto backoff = backoff_delay(processing.options.backoff_, processing.job->attempts());
    // The deadline is checked with the backoff added, so a retry that could only start at or after
    // the deadline fails now, with that reason added to the error.
    if (retry && past_retry_for(processing.payload, processing.options, backoff)) {
        error.context(fmt::format("`{}` has run out of its `retry_for`, so it won't be retried", processing.payload.job));
        auto failing = fail_job(processing, std::move(error), std::move(values));
        co_return co_await std::move(failing);
    }
    // A failure that can't be retried skips to fail_job.
    if (retry) {
        auto checking = trace::instrument(foundation::telemetry::untraced(), out_of_attempts(processing));
        const bool spent = co_await std::move(checking);
        // Only when attempts and the error budget both remain is the retry warned about and the
        // job released for its backoff.
        if (!spent) {
            auto warning = processing.payload.in_job_context(
                "a retried job", values, warn_retry(processing.payload.job, processing.job->attempts(), backoff, error));
            co_await std::move(warning);
            auto releasing = release_job(processing, backoff, Outcome::retrying);
            co_return co_await std::move(releasing);
        }
    }
    auto failing = fail_job(processing, std::move(error), std::move(values));
    co_return co_await std::move(failing);
}

task::Task<Result<Outcome>> settle_call(const Processing& processing, payload::RunOutcome outcome, RunValues values) {
    // Failed carries its own word on whether a retry is possible; pre-run refusals set it to
    // false.
    if (auto* failed = std::get_if<payload::Failed>(&outcome)) {
        auto handling = handle_failure(processing, std::move(failed->error), failed->retry_possible, std::move(values));
        co_return co_await std::move(handling);
    }
    if (const auto* released = std::get_if<payload::Released>(&outcome)) {
        auto releasing = release_job(processing, released->delay, Outcome::released);
        co_return co_await std::move(releasing);
    }
    // Any outcome not matched below, a success, is answered as succeeded.
    Outcome answer = Outcome::succeeded;
    // A batch cancellation settles like an ordinary delete.
    if (std::holds_alternative<payload::Deleted>(outcome) || std::holds_alternative<payload::BatchCancelled>(outcome)) {
        answer = Outcome::deleted;
    } else if (std::holds_alternative<payload::Debounced>(outcome)) {
        answer = Outcome::debounced;
    } else if (std::holds_alternative<payload::MissingModels>(outcome)) {
        answer = Outcome::missing_models;
    } else if (std::holds_alternative<payload::Abandoned>(outcome)) {
        // Deleted without a failed-jobs record, failure handling or `JobFailed`.
        answer = Outcome::failed;
    }
    // Every outcome other than Failed and Released deletes the reserved job.
    auto deleting = delete_job(processing, answer);
    co_return co_await std::move(deleting);
}

}  // namespace

task::Task<Result<Outcome>> settle(const Processing& processing, payload::RunOutcome outcome, RunValues values) {
    auto settling = settle_call(processing, std::move(outcome), std::move(values));
    Result<Outcome> settled = co_await std::move(settling);
    // A settle error leaves the error keys in place.
    if (!settled) co_return settled;
    // A released or retried job keeps its error budget for its next attempt.
    if (*settled != Outcome::released && *settled != Outcome::retrying && processing.error_keys) {
        auto forgetting = trace::instrument(foundation::telemetry::untraced(), processing.error_keys->forget());
        co_await std::move(forgetting);
    }
    co_return settled;
}

}  // namespace halvern::queue::worker
