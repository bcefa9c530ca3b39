// Work run until something cuts it short: an event's close (`detail::until_closed`) or a deadline
// (`within`). Both start the work's task once (in place, on a worker) with a cancellation signal of
// their own and emit it on the work's thread, so the usual case, where the work ends first, throws
// nothing. A `within` in the very task that an event's run started (a request's) starts nothing:
// its deadline cuts that task's work through the run's signal.
#include "task/detail/until_closed.hpp"

#include "task/detail/deadlines.hpp"
#include "task/detail/runtime_core.hpp"
#include "task/detail/scoped_executor.hpp"
#include "task/runtime_thread.hpp"

#include <halvern/task/context_executor.hpp>
#include <halvern/task/detail/step.hpp>
#include <halvern/task/detail/teardown.hpp>
#include <halvern/task/within.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <boost/version.hpp>

#include <exception>
#include <limits>
#include <optional>

namespace halvern::task {

namespace asio = boost::asio;

namespace {

class Cut;

// A step of a run's work outside its executor (its start in place, a cancellation handed to it),
// with the run's locals installed as its executor would install them.
class Installed {
public:
    explicit Installed(const LocalsPtr& locals) noexcept
        : locals_(detail::t_locals), took_(detail::t_step_took) {
        detail::t_locals = &locals;
        detail::t_step_took = false;
    }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
    ~Installed() {
        detail::t_locals = locals_;
        detail::t_step_took = took_;
    }

private:
    const LocalsPtr* locals_;
    bool took_;
};

// What the locals of a run's work name: the run's cut while it lasts (null after), and the worker
// it runs on, which only its own thread reads the cut through. The locals may outlive the run (a
// task spawned from it copies them); they never own the cut, which owns its executor, which holds
// them.
struct RunRef {
    const asio::execution_context* worker = nullptr;
    Cut* cut = nullptr;
};

// The cancellation of one run. Its signal is only ever emitted on the work's own thread: the
// event's close posts there, a deadline expires there, and the caller's cancellation arrives
// there.
class Cut final : public detail::CloseListener, public std::enable_shared_from_this<Cut> {
public:
    Cut(asio::any_io_executor executor, std::shared_ptr<detail::RuntimeCore> runtime) noexcept
        : executor_(std::move(executor)),
          context_(&asio::query(executor_, asio::execution::context)),
          runtime_(std::move(runtime)) {}

    const asio::any_io_executor& executor() const noexcept { return executor_; }
    asio::cancellation_slot slot() { return signal_.slot(); }
    bool cut() const noexcept { return cut_; }

    Cut(const Cut&) = delete;
    Cut& operator=(const Cut&) = delete;
    ~Cut() {
        if (ref_) ref_->cut = nullptr;
    }

    // The run's executor, with locals that name this cut through `ref`.
    void host(asio::any_io_executor executor, std::shared_ptr<RunRef> ref) noexcept {
        executor_ = std::move(executor);
        ref_ = std::move(ref);
        ref_->cut = this;
    }

    void cancel(asio::cancellation_type_t type) {
        if (finished_) return;
        if ((type & asio::cancellation_type::terminal) != asio::cancellation_type::none) aborted_ = true;
        emit(type);
    }

    // Cuts the work short unless it has ended. On the work's thread.
    void cut_short() {
        if (finished_) return;
        cut_ = true;
        emit(asio::cancellation_type::terminal);
    }

    void finish() noexcept {
        finished_ = true;
        thread_ = asio::cancellation_slot();
        if (ref_) ref_->cut = nullptr;
    }

    void on_close() noexcept override {
        auto cut = [self = shared_from_this()] { self->cut_short(); };
        if (runtime_ == nullptr) {
            asio::post(executor_, std::move(cut));
            return;
        }
        runtime_->post_or_keep(executor_, std::move(cut));
    }

    // The work's own task, told by the cancellation state it runs with (its slot), while the work
    // runs. Only a task on the run's worker asks, so the answer is read on the thread that writes it.
    const asio::execution_context* worker() const noexcept { return context_; }
    void set_thread(asio::cancellation_slot slot) noexcept { thread_ = slot; }
    bool runs(const asio::cancellation_slot& slot) const noexcept { return thread_.is_connected() && thread_ == slot; }

    // A deadline within the work's task cuts the work as the event's close would, but only the
    // `within` that armed it ends for it: it then clears the task's cancellation again, unless the
    // run was cut or cancelled meanwhile, or another deadline is still to be taken.
    void cut_for_deadline() {
        if (finished_) return;
        ++deadlines_due_;
        emit(asio::cancellation_type::terminal);
    }
    bool take_deadline() noexcept {
        --deadlines_due_;
        return !cut_ && !aborted_ && deadlines_due_ == 0;
    }
    bool interrupted() const noexcept { return cut_ || aborted_; }
    void cut_again() { emit(asio::cancellation_type::terminal); }

    // The work starts in place with `locals` (its executor's), and its cancellation state hangs on
    // the signal itself.
    void start_in_place(const LocalsPtr& locals) noexcept { in_place_ = &locals; }

private:
    // A spawn hands a cancellation on through the work's executor, so the work's locals are
    // installed around it; work started in place gets it from the signal, inside the same locals.
    void emit(asio::cancellation_type_t type) {
        if (in_place_ == nullptr) {
            signal_.emit(type);
            return;
        }
        Installed installed(*in_place_);
        signal_.emit(type);
    }

    asio::cancellation_signal signal_;
    asio::any_io_executor executor_;
    const asio::execution_context* context_;
    std::shared_ptr<detail::RuntimeCore> runtime_;
    asio::cancellation_slot thread_;
    std::shared_ptr<RunRef> ref_;
    // On the work's thread, as are the other flags.
    bool finished_ = false;
    bool cut_ = false;
    bool aborted_ = false;
    int deadlines_due_ = 0;
    const LocalsPtr* in_place_ = nullptr;
};

// The run whose work the running task is part of, if an event's run spawned it.
const TaskLocal<RunRef> kRunCut;

struct Ran {
    bool completed = false;
    bool took = false;  // the work's last step took something handed to it
};

Task<void> run_work(Task<void> work, Ran& ran, Cut* hosting) {
    if (hosting != nullptr) hosting->set_thread((co_await asio::this_coro::cancellation_state).slot());
    co_await std::move(work);
    ran.took = detail::t_step_took;
    ran.completed = true;
}

// A run started in place: the work's task is launched on the caller's thread from within the
// caller's suspension, instead of through `co_spawn`, which would dispatch its start, post its end
// once more when the work never suspended, and dispatch the caller's resumption. Work that ends
// without suspending (most requests) lets the caller go on in the same step; work that suspends is
// handed the caller, which it resumes through the caller's executor when it ends, as `co_spawn`
// would.
//
// Only for a run on a worker, from that worker's thread: the worker has one thread, and a task
// always resumes through its own executor, so the work can't end anywhere while its start is still
// on the stack.
using WorkerExecutor = ContextExecutor<asio::io_context::executor_type>;
using AnyExecutor = asio::any_io_executor;
using ResumeCaller = asio::detail::awaitable_async_op_handler<void(), AnyExecutor>;

struct InPlace {
    InPlace(Ran& ran, Cut* hosting) noexcept : ran(ran), hosting(hosting) {}

    Ran& ran;
    Cut* hosting;
    std::exception_ptr error;
    bool ended = false;
    // In the work's own frame, so that the caller, once handed over, goes with that frame however
    // it ends.
    std::optional<ResumeCaller>* caller = nullptr;
};

asio::awaitable<asio::detail::awaitable_thread_entry_point, AnyExecutor> run_in_place(Task<void> work, InPlace& run) {
    std::optional<ResumeCaller> caller;
    run.caller = &caller;
    try {
        if (run.hosting != nullptr) run.hosting->set_thread((co_await asio::this_coro::cancellation_state).slot());
        co_await std::move(work);
        run.ran.took = detail::t_step_took;
        run.ran.completed = true;
    } catch (...) {
        run.error = std::current_exception();
    }
    run.ended = true;
    // `run` lives in the caller's frame, which may be gone once the caller has been resumed.
    if (caller) asio::dispatch(std::move(*caller));
}

// The worker executor a run may start in place on, or null when it must be spawned.
const WorkerExecutor* in_place_on(const AnyExecutor& executor) noexcept {
    if (detail::t_tearing_down != nullptr) return nullptr;
    const auto* worker = executor.target<WorkerExecutor>();
    if (worker == nullptr || !worker->inner().running_in_this_thread()) return nullptr;
    return worker;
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

// What an event's run adds: the event, the locals its work runs with, and a level that closes it
// too. Its run makes its cut itself.
struct Closing {
    std::shared_ptr<detail::ClosingEvent> event;
    LocalsPtr locals;
    detail::Level also;
};

// Runs the work under `cut`'s signal, the caller's cancellation passed on to it. True when it was
// cut short; what it threw is rethrown otherwise. Work that completed was not cut short, even when
// the cut came while its completion was on its way. An event's run (`closing.event`) is true too
// when the event closed or the level was reached; it runs in this one frame, not in one of its own
// around this one.
Task<bool> run_cut(std::shared_ptr<Cut> cut, Task<void> work, Closing closing = {}) {
    std::optional<Listening> listening;
    bool hosting = false;
    if (closing.event != nullptr) {
        if (closing.also.reached()) co_return true;
        asio::any_io_executor executor = co_await asio::this_coro::executor;
        cut = std::make_shared<Cut>(executor, detail::worker_core());
        hosting = closing.locals != nullptr;
        if (hosting) {
            // The work's locals name the run, so that a `within` in the work's task needs no task of
            // its own.
            auto ref = std::make_shared<RunRef>(RunRef{cut->worker(), nullptr});
            // A bundle handed over by its only holder (a request's, made for its run) is not shared
            // yet: it takes the slot itself instead of a copy.
            auto named = closing.locals.use_count() == 1 ? std::const_pointer_cast<Locals>(std::move(closing.locals))
                                                         : std::make_shared<Locals>(*closing.locals);
            kRunCut.set(*named, ref);
            cut->host(detail::scoped_executor(executor, std::move(named)), std::move(ref));
        }
    }
    auto caller = co_await asio::this_coro::cancellation_state;
    const WorkerExecutor* worker =
        caller.cancelled() == asio::cancellation_type::none ? in_place_on(cut->executor()) : nullptr;
    if (closing.event != nullptr) {
        // Work started in place listens only once it waits: a close while it runs in its first
        // step could only be handed to its thread after that step, so it can't reach work that
        // ends there, which looks at the event as it ends anyway. Most requests never take the
        // event's lock.
        if (worker != nullptr ? closing.event->is_closed() : !closing.event->listen(*cut)) co_return true;
        if (worker == nullptr) listening.emplace(*closing.event, *cut);
    }
    asio::cancellation_slot caller_slot = caller.slot();
    if (caller_slot.is_connected()) {
        caller_slot.assign([cut](asio::cancellation_type_t type) { cut->cancel(type); });
    }
    Ran ran;
    std::exception_ptr error;
    // The cut's signal reaches the work before `emit` returns: the work's cancellation state hangs
    // on the signal itself when it starts in place, and Boost 1.81's `co_spawn` hands a
    // cancellation on to the spawned work with `dispatch` on the spawn's executor, which runs it
    // inline on the worker that runs that executor; the signal is only ever emitted on that
    // worker. `within_task` depends on this, and the start in place on 1.81's coroutine threads.
    static_assert(BOOST_VERSION == 108100,
                  "check that co_spawn still passes a cancellation on inline on its executor's thread, and "
                  "that a coroutine thread still starts and hands its caller over as in `run_in_place`");
    if (worker != nullptr) {
        InPlace run(ran, hosting ? cut.get() : nullptr);
        co_await [&](asio::detail::awaitable_frame_base<AnyExecutor>* frame)
            -> asio::detail::awaitable_thread<AnyExecutor>* {
            cut->start_in_place(worker->locals());
            {
                Installed installed(worker->locals());
                asio::detail::awaitable_thread<AnyExecutor>(run_in_place(std::move(work), run), cut->executor(),
                                                           cut->slot(), asio::cancellation_state(cut->slot()))
                    .launch();
            }
            if (!run.ended) {
                // The work waits: from now on the event's close must reach it, and a close that
                // came meanwhile cuts it at once, here on its thread.
                bool open = true;
                if (closing.event != nullptr) {
                    open = closing.event->listen(*cut);
                    if (open) listening.emplace(*closing.event, *cut);
                }
                std::shared_ptr<Cut> closed = open ? nullptr : cut;
                ResumeCaller::result_type none;
                run.caller->emplace(frame->detach_thread(), none);
                // The caller's thread is the work's now: the caller may be resumed, and this frame
                // gone, within the cut.
                if (closed != nullptr) closed->cut_short();
            }
            // Ended: the caller goes on at once.
            return nullptr;
        };
        error = run.error;
    } else {
        try {
            co_await asio::co_spawn(cut->executor(), run_work(std::move(work), ran, hosting ? cut.get() : nullptr),
                                    asio::bind_cancellation_slot(cut->slot(), asio::use_awaitable));
        } catch (...) {
            error = std::current_exception();
        }
    }
    cut->finish();
    if (caller_slot.is_connected()) caller_slot.clear();

    if (caller.cancelled() != asio::cancellation_type::none) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (ran.completed) {
        // The run ends in this step with the work's value: what the work took, the caller took.
        detail::t_step_took = ran.took;
        co_return closing.event != nullptr && (closing.event->is_closed() || closing.also.reached());
    }
    if (cut->cut()) co_return true;
    std::rethrow_exception(error);
}

// A deadline that cuts a spawned run short.
class CutsRun final : public detail::Deadline {
public:
    explicit CutsRun(Cut& cut) noexcept : cut_(cut) {}

private:
    void expire() noexcept override { cut_.cut_short(); }
    Cut& cut_;
};

// A deadline for work running in the run's own task: it cuts the run, and the `within` that armed
// it takes the cut back.
class CutsTask final : public detail::Deadline {
public:
    explicit CutsTask(Cut& cut) noexcept : cut_(cut) {}
    bool expired() const noexcept { return expired_; }

private:
    void expire() noexcept override {
        expired_ = true;
        cut_.cut_for_deadline();
    }
    Cut& cut_;
    bool expired_ = false;
};

detail::Deadline::Clock::time_point deadline_after(std::chrono::nanoseconds after) {
    using Clock = detail::Deadline::Clock;
    auto now = Clock::now();
    auto room = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - now);
    if (after >= room) return Clock::time_point::max();
    return now + std::chrono::duration_cast<Clock::duration>(after);
}

// `within` for work in the run's own task, with `cut` the run's: no task of its own, no timer of
// its own. The deadline cuts the run through its signal, which cancels what the work waits on;
// once the work has ended, the task's cancellation state is made anew (the run's signal feeds
// it), so the rest of the task goes on as if nothing had been cancelled. The cut-off or the
// caller's cancellation, meanwhile, stays: it is emitted again, and the `within` throws.
//
// This holds only because the deadline's cancellation reaches the work inline, within the
// deadline's expiry (see `run_cut`). Were it posted, it could arrive after the work had ended
// and the task's state had been made anew, and cancel whatever the request's task did next.
Task<bool> within_task(Cut& cut, detail::Deadlines& deadlines, detail::Deadline::Clock::time_point at,
                       Task<void> work) {
    CutsTask deadline(cut);
    deadlines.arm(deadline, at);
    bool completed = false;
    std::exception_ptr error;
    try {
        co_await std::move(work);
        completed = true;
    } catch (...) {
        error = std::current_exception();
    }
    deadline.disarm();
    if (deadline.expired()) {
        bool clear = cut.take_deadline();
        co_await asio::this_coro::reset_cancellation_state();
        cut.set_thread((co_await asio::this_coro::cancellation_state).slot());
        if (!clear) cut.cut_again();
    }
    if (cut.interrupted()) throw boost::system::system_error(asio::error::operation_aborted);
    if (completed) co_return true;
    if (deadline.expired()) co_return false;
    std::rethrow_exception(error);
}

}  // namespace

namespace detail {

Task<bool> until_closed(std::shared_ptr<ClosingEvent> event, Task<void> work, LocalsPtr locals, Level also) {
    return run_cut(nullptr, std::move(work), Closing{std::move(event), std::move(locals), std::move(also)});
}

}  // namespace detail

Task<bool> within(std::chrono::nanoseconds after, Task<void> work) {
    auto at = deadline_after(after);
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    detail::Deadlines* deadlines = detail::Deadlines::of_this_thread();
    if (deadlines == nullptr || &asio::query(executor, asio::execution::context) != &deadlines->owner_context()) {
        // Off the workers: a timer of its own.
        auto cut = std::make_shared<Cut>(std::move(executor), detail::worker_core());
        asio::steady_timer timer(cut->executor(), at);
        timer.async_wait([cut](boost::system::error_code ec) {
            if (!ec) cut->cut_short();
        });
        co_return !co_await run_cut(std::move(cut), std::move(work));
    }
    if (const RunRef* ref = kRunCut.try_get(); ref != nullptr && ref->worker == &deadlines->owner_context()) {
        Cut* run = ref->cut;
        if (run != nullptr && run->runs((co_await asio::this_coro::cancellation_state).slot())) {
            co_return co_await within_task(*run, *deadlines, at, std::move(work));
        }
    }
    auto cut = std::make_shared<Cut>(std::move(executor), detail::worker_core());
    CutsRun deadline(*cut);
    deadlines->arm(deadline, at);
    co_return !co_await run_cut(std::move(cut), std::move(work));
}

}  // namespace halvern::task
