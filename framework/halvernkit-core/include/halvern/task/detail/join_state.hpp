#pragma once

#include <halvern/task/detail/wait_list.hpp>
#include <halvern/task/locals.hpp>
#include <halvern/task/outcome.hpp>
#include <halvern/task/task.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace halvern::task {
class Runtime;
}

namespace halvern::task::detail {

class RuntimeCore;

/// The shared state of one spawned task apart from its typed outcome: completion, waiters (tasks
/// and blocked threads) and the abort signal.
class JoinCore : public std::enable_shared_from_this<JoinCore> {
public:
    JoinCore() = default;
    JoinCore(const JoinCore&) = delete;
    JoinCore& operator=(const JoinCore&) = delete;
    virtual ~JoinCore();

    std::uint64_t task_id() const noexcept { return task_id_; }
    bool is_finished() const;
    /// Asks the task to stop at its next `co_await`; nothing once it has finished or its runtime
    /// has begun to tear down (which destroys it). Any thread, also after the runtime has gone.
    void abort();
    /// Suspends until the task has finished; cancellable.
    Task<void> wait();
    /// Blocks the calling thread (never a worker) until the task has finished.
    void wait_blocking();

    /// Runs `store` under the lock and marks the task finished, once; later calls do nothing.
    void finish(ReadyFn store);
    /// Finishes with the failure `payload` stands for (a panic, or the cancellation it caused).
    void fail(std::exception_ptr payload);
    /// Finishes as cancelled if nothing finished it (the task was dropped unfinished).
    void finish_dropped();

    // Set up by the spawn, before the task first runs.
    void bind(std::uint64_t task_id, boost::asio::any_io_executor executor, std::shared_ptr<RuntimeCore> runtime);
    boost::asio::cancellation_signal& signal() noexcept { return signal_; }

protected:
    using Failure = std::variant<Panicked, Cancelled>;
    virtual void store_failure(Failure failure) = 0;  // under the lock
    std::mutex& mutex() const noexcept { return mutex_; }
    [[noreturn]] static void taken_twice();

private:
    mutable std::mutex mutex_;
    bool finished_ = false;
    WaitList waiters_;
    std::condition_variable blocked_;
    std::atomic<bool> abort_requested_{false};
    boost::asio::cancellation_signal signal_;
    boost::asio::any_io_executor executor_;
    std::shared_ptr<RuntimeCore> runtime_;
    std::uint64_t task_id_ = 0;
};

template <class T>
class JoinState final : public JoinCore {
public:
    void set(Value<T> value) {
        auto store = [&] {
            outcome_.emplace(std::in_place_index<0>, std::move(value));
            return true;
        };
        finish(store);
    }
    /// Moves the outcome out; only after the task finished, once (a second take is a panic).
    Outcome<T> take() {
        std::lock_guard lock(mutex());
        if (!outcome_) taken_twice();
        Outcome<T> out = std::move(*outcome_);
        outcome_.reset();
        return out;
    }
    Outcome<T> copy() const {
        std::lock_guard lock(mutex());
        return *outcome_;
    }
    bool has_outcome() const {
        std::lock_guard lock(mutex());
        return outcome_.has_value();
    }

private:
    void store_failure(Failure failure) override {
        std::visit([&](auto&& f) { outcome_.emplace(std::move(f)); }, std::move(failure));
    }
    std::optional<Outcome<T>> outcome_;
};

template <class T>
Task<void> run_into(Task<T> task, std::shared_ptr<JoinState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->set(Unit{});
        } else {
            state->set(co_await std::move(task));
        }
    } catch (...) {
        state->fail(std::current_exception());
    }
}

/// Spawns `body` on one of `runtime`'s workers with a copy of `locals` under a new task id. When
/// the task is destroyed unfinished (the runtime shut down), `core` finishes as cancelled.
void spawn_erased(Runtime& runtime, const Locals* locals, std::shared_ptr<JoinCore> core, Task<void> body);

template <class T>
std::shared_ptr<JoinState<T>> start(Runtime& runtime, const Locals* locals, Task<T> task) {
    auto state = std::make_shared<JoinState<T>>();
    spawn_erased(runtime, locals, state, run_into<T>(std::move(task), state));
    return state;
}

}  // namespace halvern::task::detail
