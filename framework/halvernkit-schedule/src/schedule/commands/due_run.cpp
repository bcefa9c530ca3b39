/*
 * Runs one due scheduled task from admission to finish and turns what happened into a `Report` for
 * `schedule:run`'s loop. `run_due` opens a fresh context and catches panics around
 * `admit_and_run`. `admit_and_run` admits the task: filters first, then a check that the overlap
 * lock is free, then the one-server claim, and last the lock's acquisition. It then opens the
 * task's span and reports the admission's error, reports a skip, or hands the admission to
 * `run_admitted`. `run_admitted` runs the task, always releases an acquired lock, and sends the
 * finished and failed events. Every event goes through `send_event`, whose failures set the
 * report's `failure` flag without stopping the run.
 */
#include "schedule/commands/due_run.hpp"

#include <halvern/cache/lock.hpp>
#include <halvern/errors/catch_panic.hpp>
#include <halvern/event/dispatch.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/schedule/events.hpp>
#include <halvern/schedule/schedule.hpp>
#include <halvern/trace/instrument.hpp>

namespace halvern::schedule::commands::detail {
namespace {

// Dispatches one scheduler event; true when the dispatch or a listener failed (reported).
template <class E>
halvern::task::Task<bool> send_event(E event) {
    // The panic capture turns a panicking listener into an ordinary error, so an event can only
    // set a flag and never ends the caller.
    auto dispatching = errors::panic::catch_(event::dispatch(std::move(event)));
    Result<> sent = co_await std::move(dispatching);
    // False on success; callers OR this result into their `listener_failed` flag.
    if (sent) co_return false;
    context::Context::expect_current("scheduler event failure").report(std::move(sent).error());
    co_return true;
}

// The admission's verdict: run (with the acquired lock), skip, or the error.
struct Admitted {
    bool run = false;
    std::optional<cache::lock::CacheLock> lock;
};

halvern::task::Task<Result<Admitted>> admit(const task::Task& task, clock::Instant now, std::optional<std::string> store) {
    auto filtering = task.filters_pass(now);
    auto passed = co_await std::move(filtering);
    if (!passed) co_return std::unexpected(std::move(passed).error());
    // Filters that say no give an `Admitted` with `run` false, which `admit_and_run` reports as a
    // skip rather than a failure.
    if (!*passed) co_return Admitted{};
    auto lock = task.overlap_lock(store);
    if (!lock) co_return std::unexpected(std::move(lock).error());
    // The optional is empty when the task has no `without_overlapping`, so all the lock steps
    // below are passed over.
    if (*lock) {
        auto reading = trace::instrument(foundation::telemetry::untraced(), (*lock)->is_held());
        auto held = co_await std::move(reading);
        if (!held) co_return std::unexpected(std::move(held).error());
        // A held lock means a skip before the one-server claim is tried, so a run that is still
        // going does not use up this minute's claim.
        if (*held) co_return Admitted{};
    }
    if (task.is_on_one_server()) {
        auto claiming = trace::instrument(foundation::telemetry::untraced(), task.claim_one_server_run(now, store));
        auto claimed = co_await std::move(claiming);
        if (!claimed) co_return std::unexpected(std::move(claimed).error());
        // Another runner already claimed this minute.
        if (!*claimed) co_return Admitted{};
    }
    if (*lock) {
        auto acquiring = trace::instrument(foundation::telemetry::untraced(), (*lock)->acquire());
        auto acquired = co_await std::move(acquiring);
        if (!acquired) co_return std::unexpected(std::move(acquired).error());
        // Acquiring can still fail after `is_held` returned false, when another runner takes the
        // lock in between; that counts as a skip.
        if (!*acquired) co_return Admitted{};
    }
    // Without a lock this moves an empty optional, and `run_admitted` then has nothing to release.
    co_return Admitted{true, std::move(*lock)};
}

// Starting event and the run, under one panic capture.
halvern::task::Task<Result<std::pair<task::TaskOutcome, bool>>> start_and_run(const task::Task& task,
                                                                       std::shared_ptr<const console::Runner> runner,
                                                                       bool in_process) {
    // A failing starting listener does not stop the run; its flag travels back in the pair.
    auto starting = send_event(events::ScheduledTaskStarting{task.summary()});
    bool listener_failed = co_await std::move(starting);
    auto running = task.run(std::move(runner), in_process);
    task::TaskOutcome outcome = co_await std::move(running);
    co_return std::pair(std::move(outcome), listener_failed);
}

halvern::task::Task<Report> run_admitted(const task::Task& task, Admitted admitted, std::shared_ptr<const console::Runner> runner,
                                bool in_process, trace::Span span) {
    // One capture covers both the starting event and the run, so a panic in either becomes an
    // `errored` report.
    auto running = errors::panic::catch_(start_and_run(task, std::move(runner), in_process));
    auto ran = co_await std::move(running);
    std::optional<error::Error> release_error;
    // The release comes before `ran` is inspected, so the lock is freed even when the run
    // panicked.
    if (admitted.lock) {
        auto releasing = trace::instrument(foundation::telemetry::untraced(), admitted.lock->release());
        auto released = co_await std::move(releasing);
        if (!released) {
            // A copy is kept because the original is consumed by the report below.
            release_error = released.error();
            context::Context::expect_current("scheduled overlap lock release").report(std::move(released).error());
        }
    }
    if (!ran) {
        foundation::telemetry::record_error_status(span);
        co_return Report{.kind = Report::Kind::errored, .name = task.display_name(), .error = std::move(ran).error(),
                         .failure = true};
    }
    auto [outcome, listener_failed] = std::move(*ran);
    // A release error becomes the outcome's error only when the run itself had none, so the run's
    // own failure is the one shown; either way the report is `failed`.
    if (release_error && !outcome.error) outcome.error = std::make_shared<const error::Error>(std::move(*release_error));
    auto finishing = send_event(events::ScheduledTaskFinished{outcome});
    // The finished event is always awaited; its failure is merged with the starting event's.
    listener_failed = co_await std::move(finishing) || listener_failed;
    if (outcome.error) {
        foundation::telemetry::record_error_status(span);
        auto failing = send_event(events::ScheduledTaskFailed{outcome});
        (void)co_await std::move(failing);
        co_return Report{.kind = Report::Kind::failed, .name = outcome.summary.name,
                         .error_text = fmt::format("{}", *outcome.error), .duration = outcome.duration,
                         .failure = true};
    }
    // The run succeeded but a listener failed: the kind stays `finished` while the span and
    // `failure` both show the fault.
    if (listener_failed) foundation::telemetry::record_error_status(span);
    co_return Report{.kind = Report::Kind::finished, .name = outcome.summary.name, .duration = outcome.duration,
                     .failure = listener_failed};
}

// Inside the task's span: the admission's error reported, and `ScheduledTaskFailed` for it.
halvern::task::Task<bool> report_admission_failure(error::Error failure, task::TaskSummary summary) {
    (void)context::Context::expect_current("scheduled filter failure").report_marked(failure);
    // The outcome carries only the summary and the error, because nothing ran.
    task::TaskOutcome outcome{.summary = std::move(summary), .error = std::make_shared<const error::Error>(failure)};
    auto sending = send_event(events::ScheduledTaskFailed{std::move(outcome)});
    co_return co_await std::move(sending);
}

halvern::task::Task<Report> admit_and_run(DueRun run) {
    const task::Task& task = run.schedule->tasks()[run.position];
    const std::optional<std::string>& store = run.schedule->cache_store_name();
    // A panic during admission becomes an error here and is reported like a filter failure.
    auto admitting = errors::panic::catch_(admit(task, run.now, store));
    auto admitted = co_await std::move(admitting);
    // The span is opened after admission, so the admission's own work happens outside it; only its
    // failure report is instrumented inside.
    trace::Span span = trace::span(trace::Level::info, "halvern::schedule", "scheduled_task",
                                   {{"task", task.display_name()},
                                    {"otel.name", task.display_name()},
                                    {"otel.status_code", trace::Empty{}}});
    if (!admitted) {
        foundation::telemetry::record_error_status(span);
        error::Error failure = std::move(admitted).error();
        auto reporting = report_admission_failure(failure, task.summary());
        auto reported = trace::instrument(span, std::move(reporting));
        (void)co_await std::move(reported);
        // The duration is zero because the task never started.
        co_return Report{.kind = Report::Kind::failed, .name = task.display_name(),
                         .error_text = fmt::format("{}", failure), .duration = std::chrono::nanoseconds::zero(),
                         .failure = true};
    }
    // The skipped event is sent without the span's instrumentation.
    if (!admitted->run) {
        auto skipping = send_event(events::ScheduledTaskSkipped{task.summary()});
        bool listener_failed = co_await std::move(skipping);
        co_return Report{.kind = Report::Kind::skipped, .name = task.display_name(), .failure = listener_failed};
    }
    // The span is passed both as the instrumenting span and as a value, so `run_admitted` can mark
    // its error status.
    auto running = trace::instrument(span, run_admitted(task, std::move(*admitted), run.runner, run.in_process, span));
    co_return co_await std::move(running);
}

// Lifts the report into a `Result`, so the panic capture in `run_due` yields an error only for a
// panic.
halvern::task::Task<Result<Report>> admit_and_run_result(DueRun run) {
    auto running = admit_and_run(std::move(run));
    co_return co_await std::move(running);
}

}  // namespace

halvern::task::Task<Report> run_due(DueRun run) {
    // Each run gets a fresh context, so tasks never share context values with each other or
    // with the command.
    context::Context fresh = context::Context::make(run.command_context.app_ptr());
    // The name is copied before `run` is moved, so an errored report can still name the task.
    std::string name = run.schedule->tasks()[run.position].display_name();
    auto running = errors::panic::catch_(fresh.scope(admit_and_run_result(std::move(run))));
    auto ran = co_await std::move(running);
    if (!ran) {
        co_return Report{.kind = Report::Kind::errored, .name = std::move(name), .error = std::move(ran).error(),
                         .failure = true};
    }
    co_return std::move(*ran);
}

}  // namespace halvern::schedule::commands::detail
