#pragma once

#include <halvern/json/convert.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/type_name.hpp>
#include <halvern/workflow/run/body.hpp>
#include <halvern/workflow/store/store.hpp>

#include <chrono>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvern::workflow::run {

class Run;

/// Why an advance must end whatever the body does next. `fail`: the run fails with `error`.
/// `retry`: the run is parked due at once and the advance ends with `error`. `lease_lost`: a
/// journal write found the lease gone. A store error while journaling gives `retry`; a journal
/// write answering false gives `lease_lost`; a wait on a token of another run gives `fail`.
struct Halt {
    enum class Kind { fail, retry, lease_lost };
    Kind kind = Kind::fail;
    std::optional<error::Error> error;
};

class Run;

/// What an operation answers the body: a value (JSON text), none (a sleep's end, a wait's
/// time-out) or an error.
using Answer = Result<std::optional<std::string>>;

namespace detail {

/// The work of one operation, which the advance awaits while the body is suspended: the answer
/// for the body, or none when the body must not go on (it parks, or the handle halts).
using Work = std::function<task::Task<std::optional<Answer>>(std::shared_ptr<Run> run)>;

/// An operation the suspended body awaits: its work and where its answer goes.
struct PendingOperation {
    Work work;
    std::shared_ptr<std::optional<Answer>> answer;
};

}  // namespace detail

/// The handle's state, read and changed only under its lock, never across an await.
struct State {
    /// Set when the body has to wait: when it is due again, or none when only a resume wakes it.
    std::optional<std::optional<Timestamp>> wake;
    std::optional<Halt> halt;
    /// The last journaled operation's kind and name, put in words by `last_text` (only a stuck
    /// run's message needs them, so each operation doesn't format them).
    std::optional<std::pair<Kind, std::string>> last;
    /// Operations whose work or journal writes are in progress (a step's work among them).
    std::uint32_t steps = 0;
    /// The operation the suspended body awaits, for the advance to perform.
    std::optional<detail::PendingOperation> pending;
    std::map<std::pair<Kind, std::string>, Entry> journal;
    /// Waits on each token so far in this execution: the k-th wait on a token takes value k.
    std::map<std::string, std::uint32_t> waits;
};

/// The last journaled operation, as "step `charge`", or none before the first.
[[nodiscard]] std::optional<std::string> last_text(const State& state);

namespace detail {

/// The awaitable of one operation, untyped: answered from the journal at once, or its work is
/// left for the advance, which performs it and resumes the body with its answer.
class OperationAwaiter : public Operation {
public:
    OperationAwaiter(std::shared_ptr<Run> run, std::optional<Answer> journaled, Work work)
        : run_(std::move(run)), answer_(std::make_shared<std::optional<Answer>>(std::move(journaled))),
          work_(std::move(work)) {}

    bool await_ready() const noexcept { return answer_->has_value(); }
    void await_suspend(std::coroutine_handle<> body);
    Answer take() { return std::move(**answer_); }

private:
    std::shared_ptr<Run> run_;
    std::shared_ptr<std::optional<Answer>> answer_;
    Work work_;
};

template <class T>
Result<T> decode_answer(Answer answer) {
    if (!answer) return std::unexpected(std::move(answer).error());
    json::Expected<json::Value> parsed = json::parse(answer->value_or("null"));
    if (!parsed) return std::unexpected(error::Error::make(std::move(parsed).error()));
    json::Expected<T> value = json::from_json<T>(*parsed);
    if (!value) {
        return std::unexpected(error::Error::msg(
            fmt::format("the journaled value doesn't decode as `{}`: {}", type_name<T>(), value.error())));
    }
    return std::move(*value);
}

}  // namespace detail

/// `co_await run.step(..)`: the step's result, from the journal or from its work.
template <class T>
class StepOp : public detail::OperationAwaiter {
public:
    using OperationAwaiter::OperationAwaiter;
    Result<T> await_resume() { return detail::decode_answer<T>(take()); }
};

/// `co_await run.sleep_until(..)`: nothing, once the time has come.
class SleepOp : public detail::OperationAwaiter {
public:
    using OperationAwaiter::OperationAwaiter;
    Result<> await_resume();
};

/// `co_await run.wait<T>(..)` and `co_await run.inbox<T>(..)`: the value delivered to the token
/// (the message taken from the inbox), or none when the time-out came.
template <class T>
class WaitOp : public detail::OperationAwaiter {
public:
    using OperationAwaiter::OperationAwaiter;
    Result<std::optional<T>> await_resume() {
        Answer answer = take();
        if (!answer) return std::unexpected(std::move(answer).error());
        if (!*answer) return std::optional<T>{};
        Result<T> value = detail::decode_answer<T>(std::move(answer));
        if (!value) return std::unexpected(std::move(value).error());
        return std::optional<T>(std::move(*value));
    }
};

/// The run handle: one per advance, shared by the advance and the body. Operations matched to
/// the journal by kind and name are answered from it when finished; new work is journaled under
/// the advance's lease. Calling forms (our choice):
///   `co_await run.step("charge", [] () -> task::Task<Result<int>> { .. })` — one try per advance:
///     a failed try is journaled failed and answered as the error; `retry` takes it again;
///   `co_await run.sleep_until("cool-off", at)`;
///   `co_await run.wait<T>("approval", token, timeout)`: the k-th wait on a token in an execution
///     takes the k-th value delivered to it;
///   `co_await run.inbox<T>("reply", timeout)`: the next message sent to the run (`workflow::send`),
///     in delivery order. Only an inbox that took a message counts, so a message that comes after
///     an inbox timed out is taken by the next inbox instead of being lost.
/// Under g++ 12 make each operation in its own statement and `co_await std::move(..)` it: a
/// temporary closure inside a `co_await` expression can be destroyed twice.
class Run : public std::enable_shared_from_this<Run> {
public:
    Run(RunId id, std::string workflow, Timestamp created_at, std::vector<Entry> journal,
        std::shared_ptr<store::Store> store, std::string lease, Attributes attributes,
        std::map<std::string, std::string> handed);

    [[nodiscard]] const RunId& id() const noexcept { return id_; }
    [[nodiscard]] const std::string& workflow() const noexcept { return workflow_; }
    [[nodiscard]] Timestamp created_at() const noexcept { return created_at_; }
    /// The map the advance handed over (the advance job hands over an empty one).
    [[nodiscard]] const std::map<std::string, std::string>& handed() const noexcept { return handed_; }

    [[nodiscard]] Attributes attributes() const;
    void set_attribute(std::string name, std::string value);

    /// Performs `work` (`() -> task::Task<Result<T>>`) once; its result is journaled as JSON.
    template <class F>
    auto step(std::string name, F work) {
        using Produced = typename decltype(work())::value_type;
        using T = typename Produced::value_type;
        auto journaled = answer_from_journal(Kind::step, name);
        detail::Work run_work = [name, work = std::move(work)](std::shared_ptr<Run> run) mutable {
            return run->perform_step(name, [work]() mutable -> task::Task<Result<std::string>> {
                auto running = work();
                Result<T> value = co_await std::move(running);
                if (!value) co_return std::unexpected(std::move(value).error());
                json::Expected<std::string> text = json::to_json_text(*value);
                if (!text) co_return std::unexpected(error::Error::make(std::move(text).error()));
                co_return std::move(*text);
            });
        };
        return StepOp<T>(shared_from_this(), std::move(journaled), std::move(run_work));
    }

    SleepOp sleep_until(std::string name, Timestamp at);

    template <class T>
    WaitOp<T> wait(std::string name, std::string token, std::optional<std::chrono::seconds> timeout = {}) {
        const std::uint32_t number = with_state([&](State& state) { return ++state.waits[token]; });
        auto journaled = answer_from_journal(Kind::wait, name);
        auto work = await_token(Kind::wait, std::move(name), std::move(token), timeout, number);
        return WaitOp<T>(shared_from_this(), std::move(journaled), std::move(work));
    }

    template <class T>
    WaitOp<T> inbox(std::string name, std::optional<std::chrono::seconds> timeout = {}) {
        auto journaled = answer_from_journal(Kind::inbox, name);
        auto work = await_token(Kind::inbox, std::move(name), inbox_token(), timeout, std::nullopt);
        return WaitOp<T>(shared_from_this(), std::move(journaled), std::move(work));
    }

    // The advance's side.
    /// Runs `change` on the state under its lock.
    template <class F>
    decltype(auto) with_state(F&& change) {
        std::lock_guard lock(state_mutex_);
        return std::forward<F>(change)(state_);
    }
    // The operations' work, run in tasks of their own.
    using StepWork = std::function<task::Task<Result<std::string>>()>;
    task::Task<std::optional<Answer>> perform_step(std::string name, StepWork work);

private:
    friend class detail::OperationAwaiter;

    std::optional<Answer> answer_from_journal(Kind kind, const std::string& name);
    /// The work of a wait (`kind` wait) or an inbox on `token`: the value numbered `number`, or
    /// for an inbox (none) the one after the messages its journal holds.
    detail::Work await_token(Kind kind, std::string name, std::string token,
                             std::optional<std::chrono::seconds> timeout, std::optional<std::uint32_t> number);
    /// Journals `entry` under the lease; on false or an error sets `halt` and answers false.
    task::Task<bool> journal(Entry entry);
    void halt(Halt halt);
    /// The run's inbox token (`workflow::inbox_token`).
    [[nodiscard]] std::string inbox_token() const;
    void park(std::optional<Timestamp> wake);

    RunId id_;
    std::string workflow_;
    Timestamp created_at_;
    std::shared_ptr<store::Store> store_;
    std::string lease_;
    std::string id_text_;  ///< the run's ID as text, made once for the steps' spans
    std::map<std::string, std::string> handed_;
    mutable std::mutex attributes_mutex_;
    Attributes attributes_;
    std::mutex state_mutex_;
    State state_;
};

}  // namespace halvern::workflow::run
