/*
 * Drives one workflow run against its journal, so a replayed run skips work it has already
 * finished. Each step, sleep, wait and inbox entry is keyed by kind and name. answer_from_journal
 * returns a finished entry's result. Otherwise the operation's work records a pending entry, then
 * does or awaits its part, then records the outcome through journal(), which writes to the store
 * under the run's lease. A failed write, a lost lease or a token owned by another run sets a Halt,
 * where the first halt sticks, and the work returns no answer. A sleep or wait that must keep
 * waiting calls park() with its wake time.
 */
#include <halvern/workflow/run/run.hpp>

#include <halvern/clock/now.hpp>
#include <halvern/errors/catch_panic.hpp>
#include <halvern/task/outcome.hpp>
#include <halvern/trace/instrument.hpp>
#include <halvern/trace/span.hpp>
#include <halvern/workflow/resume.hpp>

#include <fmt/format.h>

namespace halvern::workflow::run {

std::optional<std::string> last_text(const State& state) {
    if (!state.last) return std::nullopt;
    // A last step named charge prints as step `charge`.
    return fmt::format("{} `{}`", to_text(state.last->first), state.last->second);
}

void detail::OperationAwaiter::await_suspend(std::coroutine_handle<>) {
    // The work and its answer slot are left in state.pending; returning void keeps the coroutine
    // suspended.
    run_->with_state([&](State& state) { state.pending = PendingOperation{std::move(work_), answer_}; });
}

Result<> SleepOp::await_resume() {
    Answer answer = take();
    // A sleep's answer carries no value, so only its error is passed on.
    if (!answer) return std::unexpected(std::move(answer).error());
    return {};
}

Run::Run(RunId id, std::string workflow, Timestamp created_at, std::vector<Entry> journal,
         std::shared_ptr<store::Store> store, std::string lease, Attributes attributes,
         std::map<std::string, std::string> handed)
    : id_(id), workflow_(std::move(workflow)), created_at_(created_at), store_(std::move(store)),
      lease_(std::move(lease)), id_text_(id_.to_string()), handed_(std::move(handed)),
      attributes_(std::move(attributes)) {
    // A later entry with the same kind and name replaces an earlier one.
    for (Entry& entry : journal) {
        auto key = std::pair(entry.kind, entry.name);
        state_.journal.insert_or_assign(std::move(key), std::move(entry));
    }
}

Attributes Run::attributes() const {
    std::lock_guard lock(attributes_mutex_);
    return attributes_;
}

void Run::set_attribute(std::string name, std::string value) {
    std::lock_guard lock(attributes_mutex_);
    attributes_.insert_or_assign(std::move(name), std::move(value));
}

std::optional<Answer> Run::answer_from_journal(Kind kind, const std::string& name) {
    return with_state([&](State& state) -> std::optional<Answer> {
        auto found = state.journal.find(std::pair(kind, name));
        // An absent or pending entry returns nothing, so the caller must run the work. Only
        // completed or failed entries count as answered and become the last operation.
        if (found == state.journal.end() || found->second.status == EntryStatus::pending) return std::nullopt;
        state.last.emplace(kind, name);
        if (found->second.status == EntryStatus::failed) {
            // A failure stored without a message still yields an error, using a generic text.
            return Answer(std::unexpected(error::Error::msg(found->second.error.value_or("the operation failed"))));
        }
        return Answer(found->second.output);
    });
}

std::string Run::inbox_token() const { return workflow::inbox_token(id_); }

void Run::halt(Halt halt) {
    with_state([&](State& state) {
        // Only the first halt is kept, so a later lease loss can't overwrite an earlier failure.
        if (!state.halt) state.halt = std::move(halt);
    });
}

void Run::park(std::optional<Timestamp> wake) {
    with_state([&](State& state) { state.wake = wake; });
}

task::Task<bool> Run::journal(Entry entry) {
    auto recording = store_->record(id_, lease_, entry);
    Result<bool> recorded = co_await std::move(recording);
    if (!recorded) {
        // A store error asks for a retry, while a false result means the lease is no longer held.
        halt(Halt{Halt::Kind::retry, std::move(recorded).error()});
        co_return false;
    }
    if (!*recorded) {
        halt(Halt{Halt::Kind::lease_lost, std::nullopt});
        co_return false;
    }
    // The in-memory journal is updated only after the store accepted the entry.
    with_state([&](State& state) {
        state.last.emplace(entry.kind, entry.name);
        auto key = std::pair(entry.kind, entry.name);
        state.journal.insert_or_assign(std::move(key), std::move(entry));
    });
    co_return true;
}

task::Task<std::optional<Answer>> Run::perform_step(std::string name, StepWork work) {
    Entry entry = with_state([&](State& state) {
        auto found = state.journal.find(std::pair(Kind::step, name));
        // The journaled entry is reused, so tries accumulate across replays.
        if (found != state.journal.end()) return found->second;
        return Entry{.kind = Kind::step, .name = name, .started_at = clock::timestamp_now()};
    });
    // The try is counted before the work starts, so a try cut short by a crash still counts.
    entry.status = EntryStatus::pending;
    // An entry journaled with 2 tries is recorded as pending with 3 before the work runs again.
    entry.tries += 1;
    auto starting = journal(entry);
    if (!co_await std::move(starting)) co_return std::nullopt;
    // The work runs in the step's span, which logging folds into the run's workflow span.
    trace::Span span = trace::span(trace::Level::info, "halvern::workflow", "step",
                                   {{"workflow.run", id_text_}, {"workflow.name", workflow_}, {"step", name}});
    // catch_panic turns an exception from the work into the error side of outcome, which becomes a
    // failure naming the step.
    auto running = trace::instrument(span, errors::panic::catch_panic(work()));
    std::expected<Result<std::string>, std::exception_ptr> outcome = co_await std::move(running);
    Result<std::string> result = outcome ? std::move(*outcome)
                                         : Result<std::string>(std::unexpected(error::Error::msg(fmt::format(
                                               "the step `{}` panicked: {}", name, task::panic_message(outcome.error())))));
    entry.finished_at = clock::timestamp_now();
    if (result) {
        entry.status = EntryStatus::completed;
        entry.output = *result;
        // A try that succeeds clears the error left by an earlier failed try.
        entry.error.reset();
    } else {
        entry.status = EntryStatus::failed;
        entry.error = result.error().to_chain_string();
    }
    auto finishing = journal(entry);
    if (!co_await std::move(finishing)) co_return std::nullopt;
    // A failed step is journaled as well as returned, so a replay gets the same error back from
    // answer_from_journal.
    if (!result) co_return Answer(std::unexpected(std::move(result).error()));
    co_return Answer(std::optional<std::string>(std::move(*result)));
}

SleepOp Run::sleep_until(std::string name, Timestamp at) {
    // The journaled answer is read now; the work below is for when it holds nothing.
    auto journaled = answer_from_journal(Kind::sleep, name);
    detail::Work work = [name, at](std::shared_ptr<Run> run) -> task::Task<std::optional<Answer>> {
        const Timestamp now = clock::timestamp_now();
        std::optional<Entry> pending = run->with_state([&](State& state) -> std::optional<Entry> {
            auto found = state.journal.find(std::pair(Kind::sleep, name));
            if (found == state.journal.end()) return std::nullopt;
            return found->second;
        });
        // A sleep completes once its stored wake time has passed. The stored time is used, not
        // `at`, so a replay that computes a later time keeps the first one. If the stored wake is
        // 11:00, resuming at 11:05 completes it.
        if (pending && pending->wake_at && *pending->wake_at <= now) {
            pending->status = EntryStatus::completed;
            pending->finished_at = now;
            auto finishing = run->journal(*pending);
            if (!co_await std::move(finishing)) co_return std::nullopt;
            co_return Answer(std::optional<std::string>());
        }
        if (!pending) {
            // On the first pass the sleep is journaled with its wake time before the run parks.
            pending = Entry{.kind = Kind::sleep, .name = name, .wake_at = at, .started_at = now};
            auto starting = run->journal(*pending);
            if (!co_await std::move(starting)) co_return std::nullopt;
        }
        // Parking uses the journaled wake time, so an existing sleep keeps its original deadline.
        run->park(pending->wake_at);
        co_return std::nullopt;
    };
    return SleepOp(shared_from_this(), std::move(journaled), std::move(work));
}

detail::Work Run::await_token(Kind kind, std::string name, std::string token,
                              std::optional<std::chrono::seconds> timeout, std::optional<std::uint32_t> number) {
    return [kind, name, token, timeout, number](std::shared_ptr<Run> run) -> task::Task<std::optional<Answer>> {
        const Timestamp now = clock::timestamp_now();
        auto [pending, taken] = run->with_state([&](State& state) {
            std::optional<Entry> found;
            if (auto at = state.journal.find(std::pair(kind, name)); at != state.journal.end()) found = at->second;
            // The messages the inbox has handed out so far; a wait is given its number instead.
            std::uint32_t messages = 0;
            // Only completed inbox entries with output are counted, so an inbox wait that timed
            // out uses up no message number.
            if (kind == Kind::inbox) {
                for (const auto& [key, entry] : state.journal) {
                    if (key.first == Kind::inbox && entry.status == EntryStatus::completed && entry.output) ++messages;
                }
            }
            return std::pair(found, messages);
        });
        if (!pending) {
            pending = Entry{.kind = kind, .name = name, .started_at = now};
            // Without a timeout no wake time is stored, and the wait later parks with no deadline.
            if (timeout) pending->wake_at = now + *timeout;
            auto starting = run->journal(*pending);
            if (!co_await std::move(starting)) co_return std::nullopt;
        }
        // An inbox asks for the next message number: after two delivered messages it waits for
        // number 3. A wait uses its own number when one is given.
        auto waiting = run->store_->wait(run->id_, run->lease_, token, number.value_or(taken + 1));
        Result<store::Waited> waited = co_await std::move(waiting);
        if (!waited) {
            run->halt(Halt{Halt::Kind::retry, std::move(waited).error()});
            co_return std::nullopt;
        }
        if (std::holds_alternative<store::waited::LeaseLost>(*waited)) {
            run->halt(Halt{Halt::Kind::lease_lost, std::nullopt});
            co_return std::nullopt;
        }
        // A token held by another run fails the run rather than asking for a retry.
        if (auto* held = std::get_if<store::waited::TokenTaken>(&*waited)) {
            run->halt(Halt{Halt::Kind::fail, error::Error::msg(fmt::format("the resume token of the {} `{}` belongs to the run {}",
                                                                        to_text(kind), name, held->run.to_string()))});
            co_return std::nullopt;
        }
        std::optional<std::string> value;
        if (auto* delivered = std::get_if<store::waited::Value>(&*waited)) {
            value = std::move(delivered->value);
        } else if (!pending->wake_at || *pending->wake_at > now) {
            run->park(pending->wake_at);
            co_return std::nullopt;
        } else {
            // Past the deadline, the token wait is withdrawn through unwait before the entry
            // completes without a value.
            auto unwaiting = run->store_->unwait(run->id_, run->lease_, token);
            Result<bool> unwaited = co_await std::move(unwaiting);
            // A false result from unwait means the lease was lost, and an error asks for a retry.
            if (!unwaited || !*unwaited) {
                run->halt(unwaited ? Halt{Halt::Kind::lease_lost, std::nullopt}
                                   : Halt{Halt::Kind::retry, std::move(unwaited).error()});
                co_return std::nullopt;
            }
        }
        pending->status = EntryStatus::completed;
        // On timeout the value is empty, which StepInfo::from_entry later reads as timed_out for
        // wait and inbox entries.
        pending->output = value;
        pending->finished_at = now;
        auto finishing = run->journal(*pending);
        if (!co_await std::move(finishing)) co_return std::nullopt;
        co_return Answer(std::move(value));
    };
}

}  // namespace halvern::workflow::run
