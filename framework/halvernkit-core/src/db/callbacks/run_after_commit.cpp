#include <halvern/db/callbacks/after_commit.hpp>

#include <halvern/errors/catch_panic.hpp>

namespace halvern::db::callbacks {

namespace {

task::Task<Result<>> run_in_order(std::vector<Work> work) {
    for (Work& item : work) {
        auto outcome = co_await std::move(item).run();
        if (!outcome) co_return outcome;
    }
    co_return Result<>{};
}

task::Task<Result<>> run_caught(std::vector<Work> work) { return errors::panic::catch_(run_in_order(std::move(work))); }

}  // namespace

task::Task<Result<>> run_after_commit(std::vector<Work> work, std::optional<foundation::shutdown::Signal> cut_off) {
    Result<> outcome;
    if (cut_off) {
        auto raced = co_await foundation::shutdown::until_cut_off(*cut_off, run_caught(std::move(work)));
        if (!raced) {
            outcome = std::unexpected(error::Error::internal("the application shut down before after-commit work finished"));
        } else {
            outcome = *std::move(raced);
        }
    } else {
        outcome = co_await run_caught(std::move(work));
    }
    if (outcome) co_return outcome;
    co_return std::unexpected(error::Error::make(AfterCommitError(std::move(outcome).error())));
}

}  // namespace halvern::db::callbacks
