#include "task/detail/until_closed.hpp"

#include "task/detail/runtime_core.hpp"
#include "task/runtime_thread.hpp"

#include <halvern/task/detail/step.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <exception>

namespace halvern::task::detail {

namespace asio = boost::asio;

namespace {

// The cancellation of one run. Its signal is only ever emitted on the work's own thread: the
// event's close posts there, and the caller's cancellation arrives there.
class Cut final : public CloseListener, public std::enable_shared_from_this<Cut> {
public:
    Cut(asio::any_io_executor executor, std::shared_ptr<RuntimeCore> runtime) noexcept
        : executor_(std::move(executor)), runtime_(std::move(runtime)) {}

    asio::cancellation_slot slot() { return signal_.slot(); }

    void cancel(asio::cancellation_type_t type) {
        if (!finished_) signal_.emit(type);
    }

    void finish() noexcept { finished_ = true; }

    void on_close() noexcept override {
        auto cancel = [cut = shared_from_this()] { cut->cancel(asio::cancellation_type::terminal); };
        if (runtime_ == nullptr) {
            asio::post(executor_, std::move(cancel));
            return;
        }
        runtime_->post_or_keep(executor_, std::move(cancel));
    }

private:
    asio::cancellation_signal signal_;
    asio::any_io_executor executor_;
    std::shared_ptr<RuntimeCore> runtime_;
    bool finished_ = false;  // on the work's thread
};

// Removes the listener however the frame ends, even when it is destroyed without resuming.
class Listening {
public:
    Listening(ClosingEvent& event, Cut& cut) : event_(event), cut_(cut) {}
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;
    ~Listening() { event_.ignore(cut_); }

private:
    ClosingEvent& event_;
    Cut& cut_;
};

Task<void> run_work(Task<void> work, bool& took) {
    co_await std::move(work);
    took = t_step_took;
}

}  // namespace

Task<bool> until_closed(std::shared_ptr<ClosingEvent> event, Task<void> work) {
    auto executor = co_await asio::this_coro::executor;
    auto cut = std::make_shared<Cut>(executor, worker_core());
    if (!event->listen(*cut)) co_return true;
    Listening listening(*event, *cut);

    auto caller = co_await asio::this_coro::cancellation_state;
    asio::cancellation_slot caller_slot = caller.slot();
    if (caller_slot.is_connected()) {
        caller_slot.assign([cut](asio::cancellation_type_t type) { cut->cancel(type); });
    }
    bool took = false;
    std::exception_ptr error;
    try {
        co_await asio::co_spawn(executor, run_work(std::move(work), took),
                                asio::bind_cancellation_slot(cut->slot(), asio::use_awaitable));
    } catch (...) {
        error = std::current_exception();
    }
    cut->finish();
    if (caller_slot.is_connected()) caller_slot.clear();
    event->ignore(*cut);

    if (caller.cancelled() != asio::cancellation_type::none) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (event->is_closed()) co_return true;
    if (error) std::rethrow_exception(error);
    // The run ends in this step with the work's value: what the work took, the caller took.
    t_step_took = took;
    co_return false;
}

}  // namespace halvern::task::detail
