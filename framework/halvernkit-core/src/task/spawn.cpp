#include <halvern/task/spawn.hpp>

#include "task/detail/scoped_executor.hpp"

#include <halvern/task/context_executor.hpp>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace halvern::task {

namespace asio = boost::asio;
using WorkerExecutor = ContextExecutor<asio::io_context::executor_type>;

static_assert(asio::execution::is_executor<WorkerExecutor>::value);
static_assert(std::is_constructible_v<asio::any_io_executor, WorkerExecutor>);

namespace detail {

namespace {

// The spawn's completion handler. The task body stores its own outcome; this only sees what
// escaped it, and when it is destroyed without being called the task never finished.
class Completed {
public:
    explicit Completed(std::shared_ptr<JoinCore> core) noexcept : core_(std::move(core)) {}
    Completed(Completed&&) noexcept = default;
    Completed& operator=(Completed&&) noexcept = default;
    ~Completed() {
        if (core_) core_->finish_dropped();
    }
    void operator()(std::exception_ptr payload) {
        auto core = std::move(core_);
        if (payload) core->fail(payload);
    }

private:
    std::shared_ptr<JoinCore> core_;
};

}  // namespace

void spawn_erased(Runtime& runtime, const Locals* locals, std::shared_ptr<JoinCore> core, Task<void> body) {
    auto child = locals != nullptr ? std::make_shared<Locals>(*locals) : std::make_shared<Locals>();
    child->task_id = next_task_id();
    asio::io_context& worker = runtime.next_worker();
    core->bind(child->task_id, worker.get_executor(), runtime.core());
    auto slot = core->signal().slot();
    WorkerExecutor executor(worker.get_executor(), std::move(child));
    asio::co_spawn(executor, std::move(body), asio::bind_cancellation_slot(slot, Completed(std::move(core))));
}

asio::any_io_executor scoped_executor(const asio::any_io_executor& current, LocalsPtr locals) {
    if (const auto* worker = current.target<WorkerExecutor>()) return WorkerExecutor(worker->inner(), std::move(locals));
    // Not on a worker (a caller's own executor): wrapping it keeps its thread and installs
    // `locals` inside whatever it installs.
    return ContextExecutor<asio::any_io_executor>(current, std::move(locals));
}

Task<void> run_scoped(LocalsPtr locals, Task<void> task) {
    auto current = co_await asio::this_coro::executor;
    co_await asio::co_spawn(scoped_executor(current, std::move(locals)), std::move(task), asio::use_awaitable);
}

}  // namespace detail

}  // namespace halvern::task
