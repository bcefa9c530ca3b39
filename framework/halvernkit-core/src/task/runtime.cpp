#include <halvern/task/runtime.hpp>

#include "task/detail/deadlines.hpp"
#include "task/detail/runtime_core.hpp"
#include "task/runtime_thread.hpp"

#include <halvern/panic.hpp>
#include <halvern/task/cores.hpp>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace halvern::task {

namespace asio = boost::asio;

namespace {

thread_local Runtime* t_runtime = nullptr;
thread_local const Runtime* t_worker_of = nullptr;

// An io_context whose services can be shut down before any worker's io_context is freed.
class WorkerContext : public asio::io_context {
public:
    WorkerContext() : asio::io_context(1) {}
    void shut_down() { shutdown(); }
};

// Tasks catch what they throw; what reaches a worker is a fault outside every task, so it is
// printed and the worker goes on serving the others.
void print_worker_fault() {
    std::fprintf(stderr, "a worker of the async runtime caught: %s\n", panic_message(std::current_exception()).c_str());
}

void run_worker(WorkerContext& context) {
    auto guard = asio::make_work_guard(context);
    for (;;) {
        try {
            context.run();
            return;
        } catch (...) {
            print_worker_fault();
        }
    }
}

// Makes the current thread a worker of `runtime` for the scope's lifetime: a worker thread for
// its whole life, the calling thread of a runtime `on_calling_thread` while `block_on` waits.
class WorkerScope {
public:
    WorkerScope(Runtime* runtime, asio::io_context& context)
        : runtime_(t_runtime), worker_of_(t_worker_of), deadlines_(detail::Deadlines::install(context)) {
        t_runtime = runtime;
        t_worker_of = runtime;
    }
    ~WorkerScope() {
        t_runtime = runtime_;
        t_worker_of = worker_of_;
        detail::Deadlines::restore(deadlines_);
    }
    WorkerScope(const WorkerScope&) = delete;
    WorkerScope& operator=(const WorkerScope&) = delete;

private:
    Runtime* runtime_;
    const Runtime* worker_of_;
    detail::Deadlines* deadlines_;
};

// A fixed handful of blocking threads would cap the CPU-bound calls (bcrypt) at that many on a
// larger machine: a thread per core for them, and as many again for the calls that wait on I/O.
std::size_t default_blocking_threads() {
    constexpr std::size_t kAtLeast = 16;
    return std::max<std::size_t>(kAtLeast, 2 * cores::usable());
}

}  // namespace

struct Runtime::Impl {
    std::vector<std::unique_ptr<WorkerContext>> workers;
    std::vector<std::thread> threads;
    // The blocking pool starts with the first call for it, so a run that makes no blocking call
    // starts no blocking thread and has none to join at its end. `pool` is written under
    // `pool_mutex` and then published through `started_pool`.
    std::size_t blocking_threads = 1;
    std::mutex pool_mutex;
    std::optional<asio::thread_pool> pool;
    std::atomic<asio::thread_pool*> started_pool{nullptr};
    bool pool_stopped = false;  // under pool_mutex: the shutdown has stopped the pool, or had none
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopping{false};
    std::shared_ptr<detail::RuntimeCore> core;
    // On the calling thread: the worker's io_context keeps its work between the `block_on`s,
    // as a worker thread's does while it runs (an io_context out of work stops).
    bool on_calling_thread = false;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> caller_work;
};

namespace {

// Runtimes whose blocking work outlasted the shutdown's grace; never freed.
std::vector<std::unique_ptr<Runtime>>& abandoned() {
    static auto* runtimes = new std::vector<std::unique_ptr<Runtime>>();
    return *runtimes;
}

bool join_pool_within(asio::thread_pool& pool, std::chrono::nanoseconds grace) {
    if (grace == std::chrono::nanoseconds::max()) {
        pool.join();
        return true;
    }
    auto joined = std::make_shared<std::promise<void>>();
    auto done = joined->get_future();
    std::thread joiner([&pool, joined] {
        pool.join();
        joined->set_value();
    });
    if (done.wait_for(grace) == std::future_status::ready) {
        joiner.join();
        return true;
    }
    joiner.detach();
    return false;
}

}  // namespace

namespace detail {
RuntimeThreadScope::RuntimeThreadScope(Runtime* runtime) noexcept : previous_(t_runtime) {
    t_runtime = runtime;
}
RuntimeThreadScope::~RuntimeThreadScope() { t_runtime = previous_; }

std::shared_ptr<RuntimeCore> worker_core() noexcept {
    return t_worker_of != nullptr ? t_worker_of->core() : nullptr;
}
}  // namespace detail

std::string_view describe(NoRuntime reason) noexcept {
    switch (reason) {
        case NoRuntime::not_running: return "no runtime is running on this thread";
        case NoRuntime::shut_down: return "the runtime of this thread has shut down";
    }
    return "no runtime is running on this thread";
}

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>()) {
    std::size_t workers = options.workers;
    if (options.on_calling_thread) workers = 1;
    if (workers == 0) workers = cores::usable();
    impl_->on_calling_thread = options.on_calling_thread;
    impl_->blocking_threads = options.blocking_threads != 0 ? options.blocking_threads : default_blocking_threads();
    std::vector<const asio::execution_context*> contexts;
    for (std::size_t i = 0; i < workers; ++i) {
        impl_->workers.push_back(std::make_unique<WorkerContext>());
        contexts.push_back(impl_->workers.back().get());
    }
    impl_->core = std::make_shared<detail::RuntimeCore>(std::move(contexts));
    if (impl_->on_calling_thread) {
        impl_->caller_work.emplace(impl_->workers.front()->get_executor());
        return;
    }
    for (auto& worker : impl_->workers) {
        impl_->threads.emplace_back([this, context = worker.get()] {
            WorkerScope scope(this, *context);
            run_worker(*context);
        });
    }
}

Runtime::~Runtime() {
    if (!is_stopping()) (void)stop_within(std::chrono::nanoseconds::max());
}

void Runtime::shut_down(std::unique_ptr<Runtime> runtime, std::chrono::nanoseconds blocking_grace) {
    // The blocking threads still run and may use the runtime and post to its workers'
    // io_contexts: it stays as it is, reachable, and the process's end takes it.
    if (!runtime->stop_within(blocking_grace)) abandoned().push_back(std::move(runtime));
}

bool Runtime::stop_within(std::chrono::nanoseconds blocking_grace) {
    if (t_worker_of == this) halvern::panic("a runtime can't be shut down by one of its own workers");
    impl_->stopping.store(true);
    for (auto& worker : impl_->workers) worker->stop();
    for (auto& thread : impl_->threads) thread.join();
    impl_->caller_work.reset();
    asio::thread_pool* pool = nullptr;
    {
        std::lock_guard lock(impl_->pool_mutex);
        impl_->pool_stopped = true;
        if (impl_->pool) pool = &*impl_->pool;
    }
    if (pool != nullptr) {
        pool->stop();
        if (!join_pool_within(*pool, blocking_grace)) return false;
    }

    // Every thread has stopped: what is still queued or parked is destroyed here, unfinished.
    // Each io_context is shut down (its queued work destroyed) before any is freed, because work
    // of one worker may hold work counts on, or post its unwinding to, another. The queued work
    // goes before the parked tasks, which may be waiting for it (a race for its branches).
    detail::RuntimeCore& core = *impl_->core;
    core.begin_teardown();
    impl_->pool.reset();
    core.drain();
    for (auto& worker : impl_->workers) {
        worker->shut_down();
        core.drain();
    }
    do {
        detail::destroy_parked(core);
    } while (core.drain());
    impl_->workers.clear();
    core.drain();
    core.end_teardown();
    return true;
}

const std::shared_ptr<detail::RuntimeCore>& Runtime::core() const noexcept { return impl_->core; }

std::expected<Runtime*, NoRuntime> Runtime::current() noexcept {
    Runtime* runtime = t_runtime;
    if (runtime == nullptr) return std::unexpected(NoRuntime::not_running);
    if (runtime->is_stopping()) return std::unexpected(NoRuntime::shut_down);
    return runtime;
}

Runtime* Runtime::try_current() noexcept {
    auto runtime = current();
    return runtime ? *runtime : nullptr;
}

Runtime& Runtime::expect_current(std::string_view requester) {
    auto runtime = current();
    if (!runtime) {
        halvern::panic(fmt::format("`{}` needs the async runtime: {}", requester, runtime.error()));
    }
    return **runtime;
}

std::size_t Runtime::worker_count() const noexcept { return impl_->workers.size(); }

asio::io_context& Runtime::next_worker() noexcept {
    std::size_t index = impl_->next.fetch_add(1, std::memory_order_relaxed) % impl_->workers.size();
    return *impl_->workers[index];
}

asio::thread_pool& Runtime::blocking_pool() {
    if (asio::thread_pool* pool = impl_->started_pool.load(std::memory_order_acquire)) return *pool;
    std::lock_guard lock(impl_->pool_mutex);
    if (!impl_->pool) {
        impl_->pool.emplace(impl_->blocking_threads);
        // Asked for only once the shutdown is under way: work posted to it never runs, as on the
        // stopped pool it would have found.
        if (impl_->pool_stopped) impl_->pool->stop();
        impl_->started_pool.store(&*impl_->pool, std::memory_order_release);
    }
    return *impl_->pool;
}

bool Runtime::is_stopping() const noexcept { return impl_->stopping.load(std::memory_order_relaxed); }

void Runtime::check_not_own_thread() const {
    if (t_worker_of == this) {
        halvern::panic("`Runtime::block_on` can't be called on a worker of the same runtime");
    }
}

void Runtime::wait_for(detail::JoinCore& task) {
    if (!impl_->on_calling_thread) {
        task.wait_blocking();
        return;
    }
    WorkerContext& context = *impl_->workers.front();
    {
        WorkerScope worker(this, context);
        while (!task.is_finished()) {
            try {
                // Returns 0 only once the worker has been stopped (the runtime is shutting down
                // from another thread): the task then ends with the teardown.
                if (context.run_one() == 0) break;
            } catch (...) {
                print_worker_fault();
            }
        }
    }
    task.wait_blocking();
}

void Runtime::rethrow(const Panicked& panicked) {
    if (panicked.payload) std::rethrow_exception(panicked.payload);
    halvern::panic(panicked.message);
}

void Runtime::cancelled_in_block_on() { halvern::panic("the task run by `Runtime::block_on` was cancelled"); }

}  // namespace halvern::task
