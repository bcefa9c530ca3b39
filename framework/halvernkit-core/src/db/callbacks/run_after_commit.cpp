/*
 * Runs a committed transaction's after-commit work one item at a time, stopping at the first
 * failure, and logs each item that a failure or a shutdown cut-off kept from running. A shared
 * Progress holds the index of the running item: run_in_order stores it before each item, and the
 * caller reads it once the run ends. Any failure is returned wrapped in AfterCommitError.
 */
#include <halvern/db/callbacks/after_commit.hpp>

#include <halvern/errors/catch_panic.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <string>

namespace halvern::db::callbacks {

namespace {

// Which item of a run is running, so the ones a failure keeps from running can be named.
struct Progress {
    // One name per item, in order, copied before the work is moved away.
    std::vector<std::string> names;
    std::atomic<std::size_t> running{0};
};

task::Task<Result<>> run_in_order(std::vector<Work> work, std::shared_ptr<Progress> progress) {
    for (std::size_t i = 0; i < work.size(); ++i) {
        progress->running.store(i, std::memory_order_release);
        auto outcome = co_await std::move(work[i]).run();
        if (!outcome) co_return outcome;
    }
    // Storing the count marks the run complete, so no item is counted as dropped.
    progress->running.store(work.size(), std::memory_order_release);
    co_return Result<>{};
}

task::Task<Result<>> run_caught(std::vector<Work> work, std::shared_ptr<Progress> progress) {
    return errors::panic::catch_(run_in_order(std::move(work), std::move(progress)));
}

void log_dropped(const Progress& progress, std::size_t from) {
    for (std::size_t i = from; i < progress.names.size(); ++i) {
        // Items with no name are logged under a generic one.
        const std::string& name = progress.names[i].empty() ? std::string("after-commit work") : progress.names[i];
        trace::message(trace::Level::error, "halvern::db",
                       fmt::format("after-commit work `{}` was dropped: the transaction committed, but earlier "
                                   "after-commit work failed",
                                   name),
                       {{"work", name}});
    }
}

}  // namespace

task::Task<Result<>> run_after_commit(std::vector<Work> work, std::optional<foundation::shutdown::Signal> cut_off) {
    auto progress = std::make_shared<Progress>();
    for (const Work& item : work) progress->names.push_back(item.name());
    Result<> outcome;
    if (cut_off) {
        auto raced = co_await foundation::shutdown::until_cut_off(*cut_off, run_caught(std::move(work), progress));
        if (!raced) {
            // The item in progress was dropped with the ones after it.
            log_dropped(*progress, progress->running.load(std::memory_order_acquire));
            outcome = std::unexpected(error::Error::internal("the application shut down before after-commit work finished"));
        } else {
            outcome = *std::move(raced);
            // The item at running failed itself, so logging starts after it: item 1 of three
            // failing logs only item 2.
            if (!outcome) log_dropped(*progress, progress->running.load(std::memory_order_acquire) + 1);
        }
    } else {
        outcome = co_await run_caught(std::move(work), progress);
        if (!outcome) log_dropped(*progress, progress->running.load(std::memory_order_acquire) + 1);
    }
    if (outcome) co_return outcome;
    co_return std::unexpected(error::Error::make(AfterCommitError(std::move(outcome).error())));
}

}  // namespace halvern::db::callbacks
