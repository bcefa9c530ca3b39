#pragma once

#include <halvern/task/detail/wait_list.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/task.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace halvern::task {

namespace detail {

// One blocking call: its state is shared by the waiting task and the pool thread running it.
class BlockingCore {
public:
    virtual ~BlockingCore();
    virtual void invoke() = 0;  // on the pool thread; stores the result

    std::mutex mutex;
    WaitList waiters;
    bool done = false;
    std::exception_ptr error;
};

/// Runs `core->invoke()` on the current runtime's blocking pool with the caller's locals and
/// resumes the caller on its own executor when it returns (rethrowing what it threw). If the
/// caller is cancelled meanwhile the call still runs to its end; its result is dropped.
Task<void> run_blocking(std::shared_ptr<BlockingCore> core);

template <class F>
class BlockingCall final : public BlockingCore {
public:
    using Result = std::invoke_result_t<F&>;
    explicit BlockingCall(F f) : f_(std::move(f)) {}
    void invoke() override {
        if constexpr (std::is_void_v<Result>) {
            std::invoke(f_);
        } else {
            result_.emplace(std::invoke(f_));
        }
    }
    Result take() {
        if constexpr (!std::is_void_v<Result>) return std::move(*result_);
    }

private:
    F f_;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result_{};
};

}  // namespace detail

/// Runs the blocking function `f` on the runtime's blocking pool, with the caller's task-locals
/// installed for the call (and removed after it), and resumes the caller on its own executor with
/// `f`'s result or exception. Blocking calls (SQLite, bcrypt, file I/O) go through here, never on
/// a worker. Outside the runtime a panic.
///
/// g++ 12 destroys a capturing lambda twice when the lambda is a temporary inside a `co_await`
/// expression: name it first (`auto work = [..] {..}; co_await spawn_blocking(std::move(work));`).
namespace detail {
template <class F>
Task<std::invoke_result_t<F&>> await_blocking(std::shared_ptr<BlockingCall<F>> call) {
    co_await run_blocking(call);
    co_return call->take();
}
}  // namespace detail

template <class F>
Task<std::invoke_result_t<F&>> spawn_blocking(F f) {
    return detail::await_blocking(std::make_shared<detail::BlockingCall<F>>(std::move(f)));
}

}  // namespace halvern::task
