// Work run until something cuts it short: an event's close (`detail::until_closed`) or a timer
// (`within`). Both spawn the work once with a cancellation signal of their own and emit it on the
// work's thread, so the usual case, where the work ends first, throws nothing.
#include "task/detail/until_closed.hpp"

#include "task/detail/runtime_core.hpp"
#include "task/detail/scoped_executor.hpp"
#include "task/runtime_thread.hpp"

#include <halvern/task/detail/step.hpp>
#include <halvern/task/within.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <exception>

namespace halvern::task {

namespace asio = boost::asio;

namespace {

// The cancellation of one run. Its signal is only ever emitted on the work's own thread: the
// event's close posts there, the timer completes there, and the caller's cancellation arrives
// there.
class Cut final : public detail::CloseListener, public std::enable_shared_from_this<Cut> {
public:
    Cut(asio::any_io_executor executor, std::shared_ptr<detail::RuntimeCore> runtime) noexcept
        : executor_(std::move(executor)), runtime_(std::move(runtime)) {}

    const asio::any_io_executor& executor() const noexcept { return executor_; }
    asio::cancellation_slot slot() { return signal_.slot(); }
    bool cut() const noexcept { return cut_; }

    void cancel(asio::cancellation_type_t type) {
        if (!finished_) signal_.emit(type);
    }

    // Cuts the work short unless it has ended. On the work's thread.
    void cut_short() {
        if (finished_) return;
        cut_ = true;
        signal_.emit(asio::cancellation_type::terminal);
    }

    void finish() noexcept { finished_ = true; }

    void on_close() noexcept override {
        auto cut = [self = shared_from_this()] { self->cut_short(); };
        if (runtime_ == nullptr) {
            asio::post(executor_, std::move(cut));
            return;
        }
        runtime_->post_or_keep(executor_, std::move(cut));
    }

private:
    asio::cancellation_signal signal_;
    asio::any_io_executor executor_;
    std::shared_ptr<detail::RuntimeCore> runtime_;
    bool finished_ = false;  // on the work's thread, as is `cut_`
    bool cut_ = false;
};

struct Ran {
    bool completed = false;
    bool took = false;  // the work's last step took something handed to it
};

Task<void> run_work(Task<void> work, Ran& ran) {
    co_await std::move(work);
    ran.took = detail::t_step_took;
    ran.completed = true;
}

// Runs the work under `cut`'s signal, the caller's cancellation passed on to it. True when it was
// cut short; what it threw is rethrown otherwise. Work that completed was not cut short, even when
// the cut came while its completion was on its way.
Task<bool> run_cut(std::shared_ptr<Cut> cut, Task<void> work) {
    auto caller = co_await asio::this_coro::cancellation_state;
    asio::cancellation_slot caller_slot = caller.slot();
    if (caller_slot.is_connected()) {
        caller_slot.assign([cut](asio::cancellation_type_t type) { cut->cancel(type); });
    }
    Ran ran;
    std::exception_ptr error;
    try {
        co_await asio::co_spawn(cut->executor(), run_work(std::move(work), ran),
                                asio::bind_cancellation_slot(cut->slot(), asio::use_awaitable));
    } catch (...) {
        error = std::current_exception();
    }
    cut->finish();
    if (caller_slot.is_connected()) caller_slot.clear();

    if (caller.cancelled() != asio::cancellation_type::none) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (ran.completed) {
        // The run ends in this step with the work's value: what the work took, the caller took.
        detail::t_step_took = ran.took;
        co_return false;
    }
    if (cut->cut()) co_return true;
    std::rethrow_exception(error);
}

// Removes the listener however the frame ends, even when it is destroyed without resuming.
class Listening {
public:
    Listening(detail::ClosingEvent& event, Cut& cut) : event_(event), cut_(cut) {}
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;
    ~Listening() { event_.ignore(cut_); }

private:
    detail::ClosingEvent& event_;
    Cut& cut_;
};

}  // namespace

namespace detail {

Task<bool> until_closed(std::shared_ptr<ClosingEvent> event, Task<void> work, LocalsPtr locals) {
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    if (locals) executor = scoped_executor(executor, std::move(locals));
    auto cut = std::make_shared<Cut>(std::move(executor), worker_core());
    if (!event->listen(*cut)) co_return true;
    Listening listening(*event, *cut);
    bool cut_short = co_await run_cut(cut, std::move(work));
    co_return cut_short || event->is_closed();
}

}  // namespace detail

Task<bool> within(std::chrono::nanoseconds after, Task<void> work) {
    auto cut = std::make_shared<Cut>(co_await asio::this_coro::executor, detail::worker_core());
    asio::steady_timer timer(cut->executor(), after);
    timer.async_wait([cut](boost::system::error_code ec) {
        if (!ec) cut->cut_short();
    });
    co_return !co_await run_cut(std::move(cut), std::move(work));
}

}  // namespace halvern::task
