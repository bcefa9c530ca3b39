#include <halvern/task/detail/wait_list.hpp>

#include <halvern/task/detail/teardown.hpp>
#include <halvern/task/runtime.hpp>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <utility>
#include <vector>

namespace halvern::task::detail {

namespace asio = boost::asio;
using Handler = asio::any_completion_handler<void(boost::system::error_code)>;

namespace {

// The runtime a coroutine parks from, so that a wake after that runtime has gone drops the
// coroutine instead of posting to executors that no longer exist.
struct RuntimeRef {
    std::weak_ptr<const void> liveness;
    bool bound = false;

    static RuntimeRef current() {
        Runtime* runtime = Runtime::try_current();
        if (runtime == nullptr) return {};
        return {runtime->liveness(), true};
    }
    bool gone() const noexcept { return bound && liveness.expired(); }
};

// A parked coroutine whose runtime has shut down can neither run nor be destroyed: its frame
// holds work counts on that runtime's io_contexts, which are gone. It is kept, unreachable to
// everything else, for the rest of the process.
void keep_forever(Handler handler) {
    static std::mutex mutex;
    static auto* kept = new std::vector<Handler>();  // never destroyed, on purpose
    std::lock_guard lock(mutex);
    kept->emplace_back(std::move(handler));
}

// Resumes the waiter on its own executor. Its cancellation slot is cleared there, on the thread
// that owns it, before the coroutine goes on, so no stale cancellation handler outlives the wait.
void resume(const asio::any_io_executor& executor, const RuntimeRef& runtime, Handler handler,
            boost::system::error_code ec) {
    if (t_tearing_down) {
        bury_work(std::move(handler));
        return;
    }
    if (runtime.gone()) {
        keep_forever(std::move(handler));
        return;
    }
    asio::post(executor, [handler = std::move(handler), ec]() mutable {
        handler.get_cancellation_slot().clear();
        std::move(handler)(ec);
    });
}

}  // namespace

struct Waiter {
    // Asio 1.26's move assignment of `any_completion_handler` recurses: only ever move-construct.
    Waiter(Handler h, asio::any_io_executor ex, RuntimeRef rt) noexcept
        : handler(std::move(h)), executor(std::move(ex)), runtime(std::move(rt)) {}

    Handler handler;
    asio::any_io_executor executor;  // the parked coroutine's own
    RuntimeRef runtime;
    std::mutex* mutex = nullptr;
    WaitList* list = nullptr;
    std::list<std::shared_ptr<Waiter>>::iterator position;
    // Written under the owner's mutex; read without it only to skip a stale cancellation.
    std::atomic<bool> queued{false};

    // Called with the owner's mutex held.
    void wake(boost::system::error_code ec) {
        queued.store(false, std::memory_order_release);
        list->waiters_.erase(position);
        resume(executor, runtime, std::move(handler), ec);
    }
};

namespace {

struct CancelWait {
    std::shared_ptr<Waiter> waiter;
    void operator()(asio::cancellation_type_t) {
        if (!waiter->queued.load(std::memory_order_acquire)) return;
        std::lock_guard lock(*waiter->mutex);
        if (!waiter->queued.load(std::memory_order_relaxed)) return;
        auto keep = waiter;  // `wake` erases the list's reference
        keep->wake(asio::error::operation_aborted);
    }
};

}  // namespace

class Parking {
public:
    static void enqueue(std::mutex& mutex, WaitList& list, ReadyFn ready, Handler handler,
                        asio::any_io_executor executor, bool cancellable) {
        std::lock_guard lock(mutex);
        if (ready()) {
            resume(executor, RuntimeRef{}, std::move(handler), {});
            return;
        }
        auto slot = handler.get_cancellation_slot();
        auto waiter = std::make_shared<Waiter>(std::move(handler), std::move(executor), RuntimeRef::current());
        waiter->mutex = &mutex;
        waiter->list = &list;
        waiter->position = list.waiters_.insert(list.waiters_.end(), waiter);
        waiter->queued.store(true, std::memory_order_release);
        if (cancellable && slot.is_connected()) slot.emplace<CancelWait>(waiter);
    }
};

WaitList::~WaitList() {
    // A primitive destroyed with parked waiters: they can never be woken, so their coroutines are
    // dropped with it rather than leaked.
    for (auto& waiter : waiters_) waiter->queued.store(false, std::memory_order_release);
    auto waiters = std::move(waiters_);
    for (auto& waiter : waiters) {
        if (t_tearing_down) bury_work(std::move(waiter->handler));
    }
}

bool WaitList::wake_one() {
    if (waiters_.empty()) return false;
    auto waiter = waiters_.front();
    waiter->wake({});
    return true;
}

void WaitList::wake_all() {
    while (!waiters_.empty()) wake_one();
}

namespace {

Task<void> park_with(std::mutex& mutex, WaitList& list, ReadyFn ready, bool cancellable) {
    {
        std::lock_guard lock(mutex);
        if (ready()) co_return;
    }
    auto executor = co_await asio::this_coro::executor;
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
        [&mutex, &list, ready, &executor, cancellable](auto handler) {
            Parking::enqueue(mutex, list, ready, Handler(std::move(handler)), std::move(executor), cancellable);
        },
        asio::use_awaitable);
}

}  // namespace

Task<void> park(std::mutex& mutex, WaitList& list, ReadyFn ready) {
    return park_with(mutex, list, ready, true);
}

Task<void> park_uncancellable(std::mutex& mutex, WaitList& list, ReadyFn ready) {
    return park_with(mutex, list, ready, false);
}

}  // namespace halvern::task::detail
