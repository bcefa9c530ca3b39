#include "support/jobs.hpp"

#include <halvern/context/context.hpp>
#include <halvern/panic.hpp>
#include <halvern/queue/declare.hpp>

#include <chrono>

namespace halvern::queue::fakes {

namespace {
std::mutex runs_mutex;
std::vector<std::string> runs;

void note_run(std::string entry) {
    std::lock_guard lock(runs_mutex);
    runs.push_back(std::move(entry));
}
}  // namespace

std::vector<std::string> take_runs() {
    std::lock_guard lock(runs_mutex);
    return std::exchange(runs, {});
}

job::JobOptions Scripted::options() { return job::JobOptions::make().tries(3); }

task::Task<Result<>> Scripted::handle(Scripted job, std::shared_ptr<attempt::Attempt> attempt) {
    note_run("ran:" + job.note);
    if (job.request == "release") attempt->release(std::chrono::seconds(30));
    if (job.request == "delete") attempt->delete_();
    if (job.request == "fail") attempt->fail_without_retry(error::Error::msg("recorded failure"));
    if (job.request == "abandon") attempt->abandon(error::Error::msg("abandoned"));
    if (job.answer == "panic") halvern::panic("the job panicked");
    if (job.answer == "error") co_return std::unexpected(error::Error::msg("handler failure"));
    co_return Result<>{};
}

task::Task<Result<>> Scripted::failed(Scripted job, error::Error error, std::shared_ptr<attempt::Attempt>) {
    note_run("failed:" + job.note + ":" + error.to_string());
    co_return Result<>{};
}

}  // namespace halvern::queue::fakes

HALVERN_JOB(halvern::queue::fakes::Scripted)
