#include <halvern/task/detail/wait_list.hpp>

#include "task/detail/runtime_core.hpp"
#include "task/runtime_thread.hpp"

#include <halvern/task/detail/step.hpp>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <optional>
#include <utility>

namespace halvern::task::detail {

namespace asio = boost::asio;
using Handler = asio::any_completion_handler<void(boost::system::error_code)>;

namespace {

// Resumes a waiter on its own executor. Its cancellation slot is cleared there, on the thread
// that owns it, before the coroutine goes on, so no stale cancellation handler outlives the wait.
void resume(const asio::any_io_executor& executor, RuntimeCore* runtime, Handler handler,
            boost::system::error_code ec) {
    auto run = [handler = std::move(handler), ec]() mutable {
        handler.get_cancellation_slot().clear();
        std::move(handler)(ec);
    };
    if (runtime == nullptr) {
        asio::post(executor, std::move(run));
        return;
    }
    runtime->post_or_keep(executor, std::move(run));
}

// Destroys the handler of a waiter that will never be woken.
void dispose(RuntimeCore* runtime, Handler handler) {
    if (runtime != nullptr) {
        runtime->dispose(std::move(handler));
        return;
    }
    Handler gone(std::move(handler));
}

}  // namespace

struct Waiter : std::enable_shared_from_this<Waiter> {
    // Asio 1.26's move assignment of `any_completion_handler` recurses: only ever move-construct.
    Waiter(Handler h, asio::any_io_executor ex, std::shared_ptr<RuntimeCore> rt) noexcept
        : handler(std::move(h)), executor(std::move(ex)), runtime(std::move(rt)) {}

    Handler handler;
    asio::any_io_executor executor;  // the parked coroutine's own
    std::shared_ptr<RuntimeCore> runtime;  // the runtime whose worker it parked on, if any
    std::mutex* mutex = nullptr;
    WaitList* list = nullptr;
    bool* handed = nullptr;  // in the parked frame: set when a `wake_one` hands it the wake
    std::list<std::shared_ptr<Waiter>>::iterator position;
    // Written under the owner's mutex; read without it only to skip a stale cancellation.
    std::atomic<bool> queued{false};
    // The runtime's parked waiters, under their mutex.
    Waiter* parked_prev = nullptr;
    Waiter* parked_next = nullptr;
    bool parked = false;

    void enter_parked() {
        if (!runtime) return;
        ParkedWaiters& all = runtime->parked;
        std::lock_guard lock(all.mutex);
        parked_prev = all.last;
        (all.last != nullptr ? all.last->parked_next : all.first) = this;
        all.last = this;
        parked = true;
    }

    void leave_parked() {
        if (!runtime) return;
        ParkedWaiters& all = runtime->parked;
        std::lock_guard lock(all.mutex);
        if (!parked) return;
        (parked_prev != nullptr ? parked_prev->parked_next : all.first) = parked_next;
        (parked_next != nullptr ? parked_next->parked_prev : all.last) = parked_prev;
        parked_prev = parked_next = nullptr;
        parked = false;
    }

    // Called with the owner's mutex held, by one who holds a reference to the waiter: takes it
    // off the wait list and gives its handler up.
    Handler unlink() {
        queued.store(false, std::memory_order_release);
        list->waiters_.erase(position);
        leave_parked();
        return std::move(handler);
    }

    // Called with the owner's mutex held.
    void wake(boost::system::error_code ec, bool hand_over) {
        if (hand_over) *handed = true;
        resume(executor, runtime.get(), unlink(), ec);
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
        keep->wake(asio::error::operation_aborted, false);
    }
};

}  // namespace

class Parking {
public:
    static void enqueue(std::mutex& mutex, WaitList& list, ReadyFn ready, bool* handed, Handler handler,
                        asio::any_io_executor executor, bool cancellable) {
        std::lock_guard lock(mutex);
        std::shared_ptr<RuntimeCore> runtime = worker_core();
        if (ready()) {
            *handed = true;
            resume(executor, runtime.get(), std::move(handler), {});
            return;
        }
        auto slot = handler.get_cancellation_slot();
        auto waiter = std::make_shared<Waiter>(std::move(handler), std::move(executor), std::move(runtime));
        waiter->mutex = &mutex;
        waiter->list = &list;
        waiter->handed = handed;
        waiter->position = list.waiters_.insert(list.waiters_.end(), waiter);
        waiter->queued.store(true, std::memory_order_release);
        waiter->enter_parked();
        if (cancellable && slot.is_connected()) slot.emplace<CancelWait>(waiter);
    }
};

WaitList::~WaitList() {
    // A primitive destroyed with parked waiters: they can never be woken, so their coroutines are
    // dropped with it rather than leaked. The handler goes now, not with the waiter, which the
    // waiter's cancellation slot may keep.
    for (auto& waiter : waiters_) waiter->queued.store(false, std::memory_order_release);
    auto waiters = std::move(waiters_);
    for (auto& waiter : waiters) {
        waiter->leave_parked();
        dispose(waiter->runtime.get(), std::move(waiter->handler));
    }
}

bool WaitList::wake_one() {
    if (waiters_.empty()) return false;
    auto waiter = waiters_.front();
    waiter->wake({}, true);
    return true;
}

void WaitList::wake_all() {
    while (!waiters_.empty()) {
        auto waiter = waiters_.front();
        waiter->wake({}, false);
    }
}

void destroy_parked(RuntimeCore& core) {
    for (;;) {
        std::shared_ptr<Waiter> waiter;
        {
            std::lock_guard lock(core.parked.mutex);
            if (core.parked.last == nullptr) return;
            waiter = core.parked.last->shared_from_this();
        }
        std::optional<Handler> handler;
        {
            std::lock_guard lock(*waiter->mutex);
            if (waiter->queued.load(std::memory_order_relaxed)) handler.emplace(waiter->unlink());
        }
        waiter->leave_parked();  // a waker that unlinked it meanwhile left it already
        if (handler) core.dispose(std::move(*handler));
    }
}

namespace {

Task<void> park_with(std::mutex& mutex, WaitList& list, ReadyFn ready, std::optional<ActionFn> give_back,
                     bool cancellable) {
    // A cancellation that came before the wait is Asio's to handle: the wait below throws on it
    // unless the task asked not to, and then a wake counts as it always does.
    auto cancellation = co_await asio::this_coro::cancellation_state;
    const bool cancelled_before = cancellation.cancelled() != asio::cancellation_type::none;
    {
        std::lock_guard lock(mutex);
        if (ready()) {
            if (give_back) mark_taken();
            co_return;
        }
    }
    bool handed = false;
    auto executor = co_await asio::this_coro::executor;
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
        [&mutex, &list, ready, &handed, &executor, cancellable](auto handler) {
            Parking::enqueue(mutex, list, ready, &handed, Handler(std::move(handler)), std::move(executor),
                             cancellable);
        },
        asio::use_awaitable);
    if (cancellable && !cancelled_before && cancellation.cancelled() != asio::cancellation_type::none) {
        // Woken, then cancelled before it ran again: what the wake handed over goes on.
        if (give_back && handed) {
            std::lock_guard lock(mutex);
            (*give_back)();
        }
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (give_back && handed) mark_taken();
}

}  // namespace

Task<void> park(std::mutex& mutex, WaitList& list, ReadyFn ready) {
    return park_with(mutex, list, ready, std::nullopt, true);
}

Task<void> park_handed(std::mutex& mutex, WaitList& list, ReadyFn take, ActionFn give_back) {
    return park_with(mutex, list, take, give_back, true);
}

Task<void> park_uncancellable(std::mutex& mutex, WaitList& list, ReadyFn ready) {
    return park_with(mutex, list, ready, std::nullopt, false);
}

}  // namespace halvern::task::detail
