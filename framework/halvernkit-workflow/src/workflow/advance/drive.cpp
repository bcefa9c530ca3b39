/*
 * Drives one claimed run for a single turn and settles that turn in the store. `drive` resolves
 * the workflow's definition and parses the input, then builds a `run::Run` handle. It runs
 * `start_and_poll` in a spawned task through `keep_lease`, which extends the lease on a fixed
 * period until the turn comes back. The body and this code share `run::State` through
 * `with_state`: `pending` holds the operation to perform, `wake` marks a parked body, `halt`
 * overrides the turn, and `steps` counts work in flight. Afterwards `halt` is looked at first,
 * then changed attributes, and only then the turn. The run is released as completed, waiting or
 * failed, and the matching event is fired.
 */
#include "workflow/advance/drive.hpp"

#include <halvern/clock/now.hpp>
#include <halvern/errors/catch_panic.hpp>
#include <halvern/event/dispatch.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/task/race.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/workflow/events.hpp>
#include <halvern/workflow/registration.hpp>
#include <halvern/workflow/run/run.hpp>

#include <fmt/format.h>

namespace halvern::workflow::advance::detail {
namespace {

namespace turn {
// The body returned, with its result text or its error.
struct Finished {
    Result<std::string> result;
};
// The body suspended after setting `wake`; an empty `wake` means it parked with no time to wake
// at.
struct Parked {
    std::optional<Timestamp> wake;
};
// The body suspended on something other than a run operation, or with neither a pending operation
// nor `wake` set.
struct Stuck {};
}  // namespace turn
/// What the body's last suspension said. While the handle has a `halt`, the turn is ignored.
using Turn = std::variant<turn::Finished, turn::Parked, turn::Stuck>;

// Used only when the spawned task didn't produce a `Turn`. A panic carries its message; any other
// outcome counts as a cancellation.
error::Error panicked_error(std::string_view what, const task::Outcome<Turn>& outcome) {
    if (const auto* panicked = std::get_if<task::Panicked>(&outcome)) {
        return error::Error::msg(fmt::format("{} panicked: {}", what, panicked->message));
    }
    return error::Error::msg(fmt::format("{} was cancelled", what));
}

/// Resumes the body until it suspends without an operation to perform: each operation it awaits
/// is performed here, between resumptions, and the body goes on with its answer.
task::Task<Turn> poll_body(run::Body body, std::shared_ptr<run::Run> handle) {
    // The first resume runs the body up to its first suspension.
    body.resume();
    while (!body.done()) {
        std::optional<run::detail::PendingOperation> pending =
            handle->with_state([](run::State& state) -> std::optional<run::detail::PendingOperation> {
                if (state.halt) return std::nullopt;
                // Exchanging clears `pending`, so each operation is taken and performed only once.
                return std::exchange(state.pending, std::nullopt);
            });
        if (!pending) {
            // A foreign awaitable counts as stuck even if `wake` was set.
            if (body.is_foreign()) co_return turn::Stuck{};
            // The outer optional says whether the body parked at all, and the inner one holds the
            // wake time, if any.
            std::optional<std::optional<Timestamp>> wake = handle->with_state([](run::State& state) { return state.wake; });
            if (wake) co_return turn::Parked{*wake};
            co_return turn::Stuck{};  // also when the handle halted: the advance looks at `halt` first
        }
        handle->with_state([](run::State& state) { ++state.steps; });
        auto working = pending->work(handle);
        // `steps` stays raised for as long as the operation's work is running.
        std::optional<run::Answer> answer = co_await std::move(working);
        handle->with_state([](run::State& state) { --state.steps; });
        // With no answer, the body isn't resumed. The loop reads the state again, so it ends
        // Parked or Stuck unless a new operation is pending by then.
        if (!answer) continue;
        *pending->answer = std::move(answer);
        body.resume();
    }
    co_return turn::Finished{body.take_result()};
}

/// Starts the body and drives it to its turn; a failing start finishes with its error.
task::Task<Turn> start_and_poll(const registration::Definition* definition, json::Value input,
                                std::shared_ptr<run::Run> handle) {
    auto starting = definition->start(std::move(input), handle);
    Result<run::Body> body = co_await std::move(starting);
    // A start that fails becomes a Finished error, so `drive` fails the run in the usual way.
    if (!body) co_return turn::Finished{std::unexpected(std::move(body).error())};
    auto polling = poll_body(std::move(*body), std::move(handle));
    co_return co_await std::move(polling);
}

/// Runs `inner` in a task of its own while extending the lease every 20 seconds, from the claim
/// until the turn is taken (start included, so a slow start can't let another advance in). None
/// when an extension found the lease gone; the inner task is then aborted.
task::Task<Result<std::optional<Turn>>> keep_lease(std::shared_ptr<store::Store> store, RunId id, std::string lease,
                                                   task::Task<Turn> inner) {
    // The first extension comes one `kExtensionPeriod` after the spawn.
    auto running = task::spawn(std::move(inner));
    auto next_tick = std::chrono::steady_clock::now() + kExtensionPeriod;
    while (true) {
        auto joining = running.join();
        auto ticking = task::sleep_until(next_tick);
        auto raced = co_await task::race(std::move(joining), std::move(ticking));
        // Index 0 means the body's task ended before the next tick.
        if (raced.index() == 0) {
            task::Outcome<Turn> outcome = std::move(std::get<0>(raced));
            if (auto* turn = std::get_if<Turn>(&outcome)) co_return std::optional<Turn>(std::move(*turn));
            // A panic or abort of the body becomes an error, which `drive` turns into a failed
            // run.
            co_return std::unexpected(panicked_error("the workflow's body", outcome));
        }
        // Adding to the previous tick keeps a fixed cadence, whatever time each extension takes.
        next_tick += kExtensionPeriod;
        auto extending = store->extend_lease(id, lease, kLease);
        Result<bool> extended = co_await std::move(extending);
        if (!extended) {
            // A store error is only reported. The loop keeps going and tries again at the next
            // tick.
            context::Context::expect_current("a workflow advance").report(std::move(extended).error());
        } else if (!*extended) {
            // The lease has been lost to another advance, so the body is stopped and nothing of
            // this turn is written.
            running.abort();
            co_return std::optional<Turn>{};
        }
    }
}

// With no last operation, the message ends "before its first operation".
std::string stuck_text(const std::string& workflow, const std::optional<std::string>& last) {
    return fmt::format("the workflow `{}` awaited something outside a step {}: do I/O inside `run.step(..)`",
                       workflow, last ? "after the " + *last : std::string("before its first operation"));
}

// A lost lease stops things at the release: no report, no hook and no event then. When
// `definition` is null, the failure hook is skipped, but the event still fires.
task::Task<Result<Outcome>> fail(const std::shared_ptr<store::Store>& store, const store::StoredRun& run,
                                 const std::string& lease, const registration::Definition* definition,
                                 error::Error error) {
    auto releasing = store->release(run.id, lease, store::Failed{error.to_chain_string()}, clock::timestamp_now());
    Result<bool> released = co_await std::move(releasing);
    if (!released) co_return std::unexpected(std::move(released).error());
    if (!*released) co_return Outcome(outcome::LeaseLost{});
    const context::Context context = context::Context::expect_current("a workflow advance");
    context.report(error);
    if (definition != nullptr) {
        // Input that can't be parsed reaches the hook as JSON null.
        json::Value input = json::parse(run.input).value_or(json::Value(nullptr));
        auto hook = [](const registration::Definition* definition, json::Value input,
                       error::Error error) -> task::Task<Result<>> {
            auto calling = definition->failed(std::move(input), std::move(error));
            co_return co_await std::move(calling);
        };
        // A panic or an error from the hook is reported and never replaces the run's own error.
        auto running = errors::panic::catch_panic(hook(definition, std::move(input), error));
        std::expected<Result<>, std::exception_ptr> hooked = co_await std::move(running);
        if (!hooked) {
            context.report(error::Error::msg(fmt::format("the failure hook of the workflow `{}` panicked: {}",
                                                         run.workflow, task::panic_message(hooked.error()))));
        } else if (!*hooked) {
            context.report(std::move(*hooked).error());
        }
    }
    auto firing = fire(events::RunFailed{run.id, run.workflow, error.to_chain_string()});
    co_await std::move(firing);
    co_return Outcome(outcome::Failed{std::move(error)});
}

}  // namespace

// The context is fetched after the dispatch has finished. Nothing from the listeners reaches the
// caller.
task::Task<void> fire_erased(std::function<task::Task<Result<>>()> make) {
    auto dispatch = [](std::function<task::Task<Result<>>()> make) -> task::Task<Result<>> {
        auto dispatching = make();
        co_return co_await std::move(dispatching);
    };
    auto running = errors::panic::catch_panic(dispatch(std::move(make)));
    std::expected<Result<>, std::exception_ptr> fired = co_await std::move(running);
    const context::Context context = context::Context::expect_current("a workflow event");
    if (!fired) {
        context.report(error::Error::msg(
            fmt::format("a workflow event's listener panicked: {}", task::panic_message(fired.error()))));
    } else if (!*fired) {
        context.report(std::move(*fired).error());
    }
}

task::Task<Result<Outcome>> drive(std::shared_ptr<store::Store> store, store::Claim claim,
                                  std::map<std::string, std::string> handed) {
    const store::StoredRun& run = claim.run;
    Result<const registration::Definition*> definition = registration::find(run.workflow);
    if (!definition) {
        // An unknown workflow can't be hooked, so the run fails with a null definition.
        auto failing = fail(store, run, claim.lease, nullptr, std::move(definition).error());
        co_return co_await std::move(failing);
    }
    json::Expected<json::Value> input = json::parse(run.input);
    if (!input) {
        auto failing = fail(store, run, claim.lease, *definition,
                            error::Error::msg(fmt::format("the run's input isn't JSON: {}", input.error())));
        co_return co_await std::move(failing);
    }
    auto handle = std::make_shared<run::Run>(run.id, run.workflow, run.created_at, std::move(claim.entries), store,
                                             claim.lease, run.attributes, std::move(handed));
    auto inner = start_and_poll(*definition, std::move(*input), handle);
    auto keeping = keep_lease(store, run.id, claim.lease, std::move(inner));
    Result<std::optional<Turn>> kept = co_await std::move(keeping);
    // `keep_lease` found the lease gone. Its error, by contrast, becomes a Finished error on the
    // next line.
    if (kept && !*kept) co_return Outcome(outcome::LeaseLost{});
    Turn turn = kept ? std::move(**kept) : Turn(turn::Finished{std::unexpected(std::move(kept).error())});

    // `halt` is taken and cleared in one step, so the checks below see one value.
    std::optional<run::Halt> halt = handle->with_state([](run::State& state) { return std::exchange(state.halt, {}); });
    const Timestamp now = clock::timestamp_now();
    const Attributes attributes = handle->attributes();
    // Attributes are saved only when changed and when there is no halt, or a fail halt. For
    // example, with no halt and changed attributes, a store error becomes a retry halt, and a
    // false result becomes a lost lease.
    if (attributes != run.attributes && (!halt || halt->kind == run::Halt::Kind::fail)) {
        auto setting = store->set_attributes(run.id, claim.lease, attributes);
        Result<bool> set = co_await std::move(setting);
        if (!set) {
            halt = run::Halt{run::Halt::Kind::retry, std::move(set).error()};
        } else if (!*set) {
            halt = run::Halt{run::Halt::Kind::lease_lost, std::nullopt};
        }
    }
    if (halt) {
        if (halt->kind == run::Halt::Kind::lease_lost) co_return Outcome(outcome::LeaseLost{});
        error::Error error = halt->error.value_or(error::Error::msg("the workflow halted"));
        if (halt->kind == run::Halt::Kind::fail) {
            auto failing = fail(store, run, claim.lease, *definition, std::move(error));
            co_return co_await std::move(failing);
        }
        // Any other halt puts the run back to waiting as of now, ignoring the release's result. It
        // returns the error, which `Advance::handle` passes to the queue.
        auto releasing = store->release(run.id, claim.lease, store::Waiting{now}, now);
        (void)co_await std::move(releasing);
        co_return std::unexpected(std::move(error));
    }
    if (auto* finished = std::get_if<turn::Finished>(&turn)) {
        // A body that returned an error fails the run like any other failure.
        if (!finished->result) {
            auto failing = fail(store, run, claim.lease, *definition, std::move(finished->result).error());
            co_return co_await std::move(failing);
        }
        auto releasing = store->release(run.id, claim.lease, store::Completed{std::move(*finished->result)}, now);
        Result<bool> released = co_await std::move(releasing);
        if (!released) co_return std::unexpected(std::move(released).error());
        if (!*released) co_return Outcome(outcome::LeaseLost{});
        auto firing = fire(events::RunCompleted{run.id, run.workflow});
        co_await std::move(firing);
        co_return Outcome(outcome::Completed{});
    }
    if (auto* parked = std::get_if<turn::Parked>(&turn)) {
        auto releasing = store->release(run.id, claim.lease, store::Waiting{parked->wake}, now);
        Result<bool> released = co_await std::move(releasing);
        if (!released) co_return std::unexpected(std::move(released).error());
        if (!*released) co_return Outcome(outcome::LeaseLost{});
        // The wake-up of an earlier advance is still queued when the run was claimed with the
        // same wake time and that time is still ahead.
        const bool queued = parked->wake && run.wake_at == parked->wake && *parked->wake > now;
        co_return Outcome(outcome::Waiting{parked->wake, run.workflow, run.connection, run.queue,
                                           parked->wake.has_value() && !queued});
    }
    // The last recorded operation names the point after which the body awaited outside a step.
    std::optional<std::string> last = handle->with_state([](run::State& state) { return run::last_text(state); });
    auto failing = fail(store, run, claim.lease, *definition, error::Error::msg(stuck_text(run.workflow, last)));
    co_return co_await std::move(failing);
}

}  // namespace halvern::workflow::advance::detail
