/*
 * Implements the options and handlers of the queue tests' job types and their catch callback. Each
 * handler and failure callback appends a text entry to one list shared by the whole process,
 * guarded by a mutex. Tests read that list with take_runs to see which runs happened, and in what
 * order. The types are passed to HALVERN_JOB and HALVERN_CALLBACK at the end.
 */
#include "support/jobs.hpp"

#include <halvern/context/context.hpp>
#include <halvern/panic.hpp>
#include <halvern/queue/declare.hpp>
#include <halvern/rate_limit/limiter.hpp>
#include <halvern/task/sleep.hpp>

#include <chrono>

namespace halvern::queue::fakes {

namespace {
// Every access to runs holds this mutex.
std::mutex runs_mutex;
std::vector<std::string> runs;

void note_run(std::string entry) {
    std::lock_guard lock(runs_mutex);
    runs.push_back(std::move(entry));
}
}  // namespace

std::vector<std::string> take_runs() {
    std::lock_guard lock(runs_mutex);
    // Returns the entries and leaves the list empty, so each call sees only the runs since the
    // previous call.
    return std::exchange(runs, {});
}

job::JobOptions Scripted::options() { return job::JobOptions::make().tries(3); }

task::Task<Result<>> Scripted::handle(Scripted job, std::shared_ptr<attempt::Attempt> attempt) {
    note_run("ran:" + job.note);
    // The requests are separate checks that act on the attempt, and the answer still decides the
    // result. For example, request "release" with answer "error" releases for 30 seconds and then
    // returns the error.
    if (job.request == "release") attempt->release(std::chrono::seconds(30));
    if (job.request == "delete") attempt->delete_();
    if (job.request == "fail") attempt->fail_without_retry(error::Error::msg("recorded failure"));
    if (job.request == "abandon") attempt->abandon(error::Error::msg("abandoned"));
    // "panic" is checked before "error"; any other answer, "ok" included, succeeds.
    if (job.answer == "panic") halvern::panic("the job panicked");
    if (job.answer == "error") co_return std::unexpected(error::Error::msg("handler failure"));
    co_return Result<>{};
}

task::Task<Result<>> Scripted::failed(Scripted job, error::Error error, std::shared_ptr<attempt::Attempt>) {
    note_run("failed:" + job.note + ":" + error.to_string());
    co_return Result<>{};
}

job::JobOptions Worked::options() {
    // Three tries, a backoff of 10 and then 60 seconds, and a 1-second timeout.
    return job::JobOptions::make().tries(3).backoff({std::chrono::seconds(10), std::chrono::seconds(60)}).timeout(std::chrono::seconds(1));
}

task::Task<Result<>> Worked::handle(Worked job, std::shared_ptr<attempt::Attempt>) {
    note_run("ran:" + job.kind);
    if (job.kind == "limited") {
        // Wraps the rate limiter's TooManyAttempts, with a 30-second wait, in the context
        // "limited".
        co_return std::unexpected(error::Error::make(rate_limit::TooManyAttempts{1, std::chrono::seconds(30)}).context("limited"));
    }
    if (job.kind == "slow") {
        co_await task::sleep_for(std::chrono::milliseconds(job.ms));
        co_return Result<>{};
    }
    // Every kind other than "limited" and "slow" ends here with a plain error.
    co_return std::unexpected(error::Error::msg("worked failure"));
}

task::Task<Result<>> Worked::failed(Worked job, error::Error error, std::shared_ptr<attempt::Attempt>) {
    note_run("failed:" + job.kind + ":" + error.to_string());
    // Sleeps only when ms is positive, so a test can hold the failure callback open.
    if (job.ms > 0) co_await task::sleep_for(std::chrono::milliseconds(job.ms));
    co_return Result<>{};
}

// Five tries, but max_errors is 2.
job::JobOptions Budgeted::options() { return job::JobOptions::make().tries(5).max_errors(2); }

task::Task<Result<>> Budgeted::handle(Budgeted, std::shared_ptr<attempt::Attempt>) {
    note_run("ran:budgeted");
    co_return std::unexpected(error::Error::msg("budgeted failure"));
}

job::JobOptions Debounced::options() {
    return job::JobOptions::make().debounce(std::chrono::seconds(10)).debounce_max_wait(std::chrono::seconds(60));
}

task::Task<Result<>> Debounced::handle(Debounced job, std::shared_ptr<attempt::Attempt>) {
    note_run("debounced:" + job.note);
    co_return Result<>{};
}

task::Task<Result<>> Caught::catch_(json::Value data, const batch::Batch*, const error::Error& failure) {
    // Data that doesn't decode as Caught is still recorded, with "?" in place of the note.
    auto caught = json::from_json<Caught>(data);
    note_run("caught:" + (caught ? caught->note : std::string("?")) + ":" + failure.to_string());
    co_return Result<>{};
}

}  // namespace halvern::queue::fakes

HALVERN_JOB(halvern::queue::fakes::Scripted)
HALVERN_JOB(halvern::queue::fakes::Worked)
HALVERN_JOB(halvern::queue::fakes::Budgeted)
HALVERN_JOB(halvern::queue::fakes::Debounced)
HALVERN_CALLBACK(halvern::queue::fakes::Caught)
