/*
 * Runs a blocking call on the runtime's blocking thread pool and suspends the awaiting coroutine
 * until the call ends. The pool thread installs the runtime and the caller's task locals, runs
 * core->invoke, keeps any exception in core and sets done under core->mutex. The coroutine parks
 * on that mutex and, once woken, rethrows the stored exception.
 */
#include <halvern/task/blocking.hpp>

#include "task/runtime_thread.hpp"

#include <halvern/task/locals.hpp>
#include <halvern/task/runtime.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace halvern::task {

namespace asio = boost::asio;

namespace detail {

BlockingCore::~BlockingCore() = default;

Task<void> run_blocking(std::shared_ptr<BlockingCore> core) {
    Runtime& runtime = Runtime::expect_current("halvern::task::spawn_blocking()");
    // The shared pointer keeps core alive for both the pool thread and the coroutine, whichever
    // finishes last.
    asio::post(runtime.blocking_pool(), [core, runtime = &runtime, locals = current_locals_ptr()] {
        {
            // These scopes close before done is set, so the pool thread is back to normal before
            // the waiter resumes.
            RuntimeThreadScope on_runtime(runtime);
            LocalsScope scope(locals);
            try {
                core->invoke();
            } catch (...) {
                core->error = std::current_exception();
            }
        }
        // done is set under the same mutex that park checks, so the wake can't fall between the
        // check and the suspend.
        std::lock_guard lock(core->mutex);
        core->done = true;
        core->waiters.wake_all();
    });
    auto done = [&] { return core->done; };
    co_await park(core->mutex, core->waiters, done);
    if (core->error) std::rethrow_exception(core->error);
}

}  // namespace detail

}  // namespace halvern::task
