/*
 * Delivers a value to a run waiting on a resume token, and wakes the run when the store asks for
 * it. resume() writes the value as JSON text. Inside a database callback scope it defers delivery
 * until after commit; otherwise it resumes at once through resume_step. resume_step asks the
 * store, loads the run and calls advance::wake. send() is resume() aimed at a run's inbox token.
 */
#include <halvern/workflow/resume.hpp>

#include <halvern/context/context.hpp>
#include <halvern/db/callbacks/after_commit.hpp>
#include <halvern/db/callbacks/current.hpp>
#include <halvern/json/write.hpp>
#include <halvern/workflow/advance.hpp>
#include <halvern/workflow/manager.hpp>

namespace halvern::workflow {
namespace {

task::Task<Result<Resumed>> resume_step(std::shared_ptr<Manager> manager, std::string token, std::string value) {
    Result<std::shared_ptr<store::Store>> store = manager->store();
    if (!store) co_return std::unexpected(std::move(store).error());
    auto resuming = (*store)->resume(std::move(token), std::move(value));
    Result<store::Resumed> resumed = co_await std::move(resuming);
    if (!resumed) co_return std::unexpected(std::move(resumed).error());
    // An unknown token is reported as an outcome, not as an error.
    if (std::holds_alternative<store::resumed::Unknown>(*resumed)) co_return Resumed::unknown_token;
    const auto* wake = std::get_if<store::resumed::Wake>(&*resumed);
    // A delivery the store doesn't flag for waking is complete once the store holds the value.
    if (wake == nullptr) co_return Resumed::delivered;
    auto loading = (*store)->load(wake->run);
    Result<std::optional<store::StoredRun>> run = co_await std::move(loading);
    if (!run) co_return std::unexpected(std::move(run).error());
    // A run that no longer exists is not an error, since the value was already handed to the
    // store.
    if (!*run) co_return Resumed::delivered;
    auto waking = advance::wake(wake->run, (*run)->workflow, (*run)->connection, (*run)->queue, std::nullopt);
    Result<> woken = co_await std::move(waking);
    if (!woken) co_return std::unexpected(std::move(woken).error());
    co_return Resumed::delivered;
}

task::Task<Result<>> deferred_step(std::shared_ptr<Manager> manager, std::string token, std::string value) {
    auto resuming = resume_step(std::move(manager), std::move(token), std::move(value));
    // The Resumed outcome is dropped here; only an error is passed on to the after-commit
    // callback.
    Result<Resumed> resumed = co_await std::move(resuming);
    if (!resumed) co_return std::unexpected(std::move(resumed).error());
    co_return Result<>{};
}

}  // namespace

task::Task<Result<Resumed>> resume(std::string token, json::Value value) {
    const context::Context context = context::Context::expect_current("halvern::workflow::resume()");
    std::string text = json::write(value);
    std::shared_ptr<Manager> manager = Manager::of(context.services());
    // Inside a transaction the value reaches the store only after commit, and the caller gets
    // Resumed::deferred rather than the delivery's real outcome.
    if (db::callbacks::current_scope()) {
        auto deferring = db::callbacks::after_commit(deferred_step(std::move(manager), std::move(token), std::move(text)));
        Result<> deferred = co_await std::move(deferring);
        if (!deferred) co_return std::unexpected(std::move(deferred).error());
        co_return Resumed::deferred;
    }
    auto resuming = resume_step(std::move(manager), std::move(token), std::move(text));
    co_return co_await std::move(resuming);
}

// Run::inbox_token builds its token through this function, so a run's inbox wait and send() use
// the same text.
std::string inbox_token(const RunId& run) { return "inbox." + run.to_string(); }

task::Task<Result<Resumed>> send(RunId run, json::Value message) {
    auto resuming = resume(inbox_token(run), std::move(message));
    co_return co_await std::move(resuming);
}

}  // namespace halvern::workflow
