/*
 * Holds one task's outcome for whoever joins it. A coroutine parks on the wait list and a thread
 * blocks on the condition variable, and both are released once finish stores the outcome under the
 * mutex. The first of finish, fail or finish_dropped to store wins, and later calls are ignored.
 * abort records the request and, if a runtime was bound and is still open, posts a terminal
 * cancellation to the task's worker. A later operation_aborted failure is then reported as
 * Cancelled rather than Panicked.
 */
#include <halvern/task/detail/join_state.hpp>

#include "task/detail/runtime_core.hpp"

#include <halvern/panic.hpp>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

namespace halvern::task::detail {

namespace asio = boost::asio;

namespace {

// Rethrowing is how the exception's type is tested. Anything other than a system_error carrying
// operation_aborted is not a cancellation.
bool is_cancellation(const std::exception_ptr& payload) {
    try {
        std::rethrow_exception(payload);
    } catch (const boost::system::system_error& error) {
        return error.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

// Emits the abort on the task's own worker, where its cancellation slots live, once it runs no
// more and only while it has not finished (a finished task's slots may be gone).
struct EmitAbort {
    std::shared_ptr<JoinCore> core;
    void operator()() const {
        if (core->is_finished()) return;
        core->signal().emit(asio::cancellation_type::terminal);
    }
};

}  // namespace

JoinCore::~JoinCore() = default;

void JoinCore::taken_twice() { halvern::panic("a task's outcome is taken once: it was joined already"); }

void JoinCore::bind(std::uint64_t task_id, asio::any_io_executor executor, std::shared_ptr<RuntimeCore> runtime) {
    task_id_ = task_id;
    executor_ = std::move(executor);
    runtime_ = std::move(runtime);
}

bool JoinCore::is_finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void JoinCore::abort() {
    abort_requested_.store(true);
    if (is_finished() || !runtime_) return;
    runtime_->while_open([&] { asio::post(executor_, EmitAbort{shared_from_this()}); });
}

Task<void> JoinCore::wait() {
    // park evaluates this under mutex_, the same lock finish sets finished_ under, so a wake
    // cannot slip between the check and the enqueue.
    auto finished = [this] { return finished_; };
    co_await park(mutex_, waiters_, finished);
}

void JoinCore::wait_blocking() {
    std::unique_lock lock(mutex_);
    blocked_.wait(lock, [this] { return finished_; });
}

void JoinCore::finish(ReadyFn store) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        store();
        finished_ = true;
        waiters_.wake_all();
    }
    // The blocked predicate reads finished_ under the mutex, so notifying after the lock is
    // released still lets every blocked thread see it set.
    blocked_.notify_all();
}

void JoinCore::fail(std::exception_ptr payload) {
    Failure failure = Panicked{panic_message(payload), payload};
    // An operation_aborted that arrives without an abort request stays a panic.
    if (abort_requested_.load() && is_cancellation(payload)) failure = Cancelled{};
    auto store = [&] {
        store_failure(std::move(failure));
        return true;
    };
    finish(store);
}

void JoinCore::finish_dropped() {
    auto store = [&] {
        store_failure(Cancelled{});
        return true;
    };
    finish(store);
}

}  // namespace halvern::task::detail
