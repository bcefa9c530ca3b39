/*
 * Queues work to run once the current transaction commits, or runs it at once when there's nothing
 * to wait for. The work keeps the caller's context minus its after-commit part, and is named by
 * the caller's source location.
 */
#include <halvern/db/callbacks/after_commit.hpp>

#include <halvern/db/callbacks/current.hpp>
#include <halvern/errors/location.hpp>

namespace halvern::db::callbacks {

void format_debug(std::string& out, const AfterCommitError& error) {
    out += "AfterCommitError { source: ";
    out += error.source()->to_debug_string();
    out += " }";
}

task::Task<Result<>> after_commit(task::Task<Result<>> work, std::source_location location) {
    std::shared_ptr<Scope> scope = current_scope();
    std::optional<context::Context> captured;
    if (auto current = context::Context::try_current()) captured = current->without_after_commit();
    Work item(std::move(captured), std::move(work), errors::location_string(location));
    if (scope) {
        auto registered = Scope::register_work(std::move(scope), std::move(item));
        if (!registered) co_return std::unexpected(std::move(registered).error());
        // An empty optional means the scope queued the work, so success is returned now; a
        // returned item means the transaction already finished, so it runs here.
        if (!*registered) co_return Result<>{};
        co_return co_await std::move(**registered).run();
    }
    co_return co_await std::move(item).run();
}

}  // namespace halvern::db::callbacks
