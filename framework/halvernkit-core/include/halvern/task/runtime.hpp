#pragma once

#include <halvern/task/detail/join_state.hpp>
#include <halvern/task/locals.hpp>
#include <halvern/task/outcome.hpp>
#include <halvern/task/task.hpp>

#include <fmt/core.h>

#include <chrono>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace halvern::task {

/// Why a thread has no runtime to run work on.
enum class NoRuntime {
    not_running,  // "no runtime is running on this thread"
    shut_down,    // "the runtime of this thread has shut down"
};
std::string_view describe(NoRuntime reason) noexcept;

struct RuntimeOptions {
    std::size_t workers = 0;            // 0: one per core the process may use (`cores::usable`)
    /// Threads of the blocking pool; 0: twice the usable cores, and at least 16, so that
    /// CPU-bound blocking calls (bcrypt) can keep every core busy while others wait on I/O.
    std::size_t blocking_threads = 0;
    /// One worker, and it is the thread that calls `block_on`, while that call waits: the runtime
    /// starts no worker thread (`workers` is then ignored). Its tasks run only inside a
    /// `block_on`; what one leaves pending goes on in the next, or is destroyed with the runtime.
    bool on_calling_thread = false;
};

/// The async runtime: N worker threads, each running its own io_context (one shared io_context
/// is many times slower for post-heavy work), or one worker on the calling thread, and a pool of
/// threads for blocking calls, started by the first of them. Tasks are spread over the workers
/// round-robin. Destroying it stops the threads and destroys every task that is still pending,
/// unfinished (their join handles report `Cancelled`).
class Runtime {
public:
    explicit Runtime(RuntimeOptions options = {});
    /// Shuts down as `shut_down` does, waiting for blocking work as long as it runs.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    /// The runtime whose worker or blocking thread calls this, or why there is none.
    static std::expected<Runtime*, NoRuntime> current() noexcept;
    static Runtime* try_current() noexcept;
    /// The current runtime; outside one a panic naming `requester`, such as
    /// "`halvern::task::spawn()` needs the async runtime: no runtime is running on this thread".
    static Runtime& expect_current(std::string_view requester);

    /// Runs `task` as a new task with fresh locals (or a copy of `locals` under a new task id)
    /// and blocks the calling thread, which must not be one of the runtime's, until it ends (on
    /// a runtime `on_calling_thread`, that thread runs the worker meanwhile). Returns its value;
    /// rethrows what it threw; a cancelled task is a panic.
    template <class T>
    T block_on(Task<T> task) {
        return block_on(LocalsPtr{}, std::move(task));
    }
    template <class T>
    T block_on(LocalsPtr locals, Task<T> task);

    std::size_t worker_count() const noexcept;
    /// What the runtime's tasks share with it and may keep after it (their wait lists and join
    /// handles post to its workers through it). Internal.
    const std::shared_ptr<detail::RuntimeCore>& core() const noexcept;
    /// The io_context of the next worker in turn; an I/O object made on it stays on that worker.
    boost::asio::io_context& next_worker() noexcept;
    /// The pool for blocking calls, started by the first call to this (which throws
    /// `std::system_error` when its threads can't start).
    boost::asio::thread_pool& blocking_pool();
    /// True from the start of the shutdown on.
    bool is_stopping() const noexcept;

    /// Stops the workers, then waits up to `blocking_grace` for blocking work still running and
    /// destroys the runtime with its pending tasks, unfinished. Blocking work that outlasts the
    /// grace is abandoned: the runtime is kept, untouched, until the process ends, because those
    /// threads still use it.
    static void shut_down(std::unique_ptr<Runtime> runtime, std::chrono::nanoseconds blocking_grace);

private:
    // False when blocking work outlasted the grace; the runtime must then stay as it is.
    bool stop_within(std::chrono::nanoseconds blocking_grace);
    void check_not_own_thread() const;
    // Until `task` has finished: waits, or runs the worker when it is the calling thread.
    void wait_for(detail::JoinCore& task);
    [[noreturn]] static void rethrow(const Panicked& panicked);
    [[noreturn]] static void cancelled_in_block_on();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

template <class T>
T Runtime::block_on(LocalsPtr locals, Task<T> task) {
    check_not_own_thread();
    auto state = detail::start<T>(*this, locals.get(), std::move(task));
    wait_for(*state);
    Outcome<T> outcome = state->take();
    if (auto* panicked = std::get_if<Panicked>(&outcome)) rethrow(*panicked);
    if (std::holds_alternative<Cancelled>(outcome)) cancelled_in_block_on();
    if constexpr (!std::is_void_v<T>) return std::move(std::get<0>(outcome));
}

}  // namespace halvern::task

template <>
struct fmt::formatter<halvern::task::NoRuntime> : fmt::formatter<std::string_view> {
    auto format(halvern::task::NoRuntime reason, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(halvern::task::describe(reason), ctx);
    }
};
