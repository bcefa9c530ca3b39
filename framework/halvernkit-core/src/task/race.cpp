#include <halvern/task/race.hpp>

#include <halvern/task/detail/wait_list.hpp>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <exception>
#include <mutex>
#include <optional>

namespace halvern::task::detail {

namespace asio = boost::asio;

// Lives in `race_erased`'s frame, which never ends before both branches have. Both branches and
// the caller run on the caller's executor, so a branch's cancellation is emitted on its thread.
class RaceCore {
public:
    std::mutex mutex;
    WaitList waiters;
    std::array<bool, 2> done{};    // the spawn completed
    std::array<bool, 2> ended{};   // the branch has its value
    std::array<bool, 2> took{};    // ... in a step that took something handed to it
    std::array<std::exception_ptr, 2> errors{};
    std::array<asio::cancellation_signal, 2> signals;
    std::array<bool, 2> cancelled{};
    std::optional<std::size_t> decided;

    /// Decides the race for `index` unless it is decided, and cancels the loser.
    std::size_t decide(std::size_t index) {
        std::size_t winner = 0;
        {
            std::lock_guard lock(mutex);
            if (!decided) decided = index;
            winner = *decided;
        }
        cancel(1 - winner);
        return winner;
    }

    /// Cancels a branch once, unless it has its value or has ended; one not spawned yet never starts.
    void cancel(std::size_t index) {
        {
            std::lock_guard lock(mutex);
            if (cancelled[index] || ended[index] || done[index]) return;
            cancelled[index] = true;
        }
        signals[index].emit(asio::cancellation_type::terminal);
    }
};

namespace {

struct BranchDone {
    RaceCore* core;
    std::size_t index;
    void operator()(std::exception_ptr error) const {
        // A first branch that failed wins as one that finished would; decided before the report,
        // on which the caller may end the race.
        if (index == 0 && error) core->decide(0);
        std::lock_guard lock(core->mutex);
        core->done[index] = true;
        core->errors[index] = std::move(error);
        core->waiters.wake_all();
    }
};

void spawn_branch(const asio::any_io_executor& executor, RaceCore& core, std::size_t index, Task<void> branch) {
    {
        std::lock_guard lock(core.mutex);
        if (core.cancelled[index]) {
            core.done[index] = true;  // lost before it started: it never runs
            return;
        }
    }
    asio::co_spawn(executor, std::move(branch),
                   asio::bind_cancellation_slot(core.signals[index].slot(), BranchDone{&core, index}));
}

}  // namespace

void branch_ended(const RaceLink& link, std::size_t index) {
    RaceCore& core = *link.core;
    const bool took = t_step_took;
    {
        std::lock_guard lock(core.mutex);
        core.ended[index] = true;
        core.took[index] = took;
    }
    // The first branch wins whenever it finishes; the second at once when dropping its value
    // would lose what it took.
    if (index == 0 || took) core.decide(index);
}

Task<std::size_t> race_erased(RaceLink& link, Task<void> first, Task<void> second) {
    // Branches run on the caller's own executor: they see its locals and its task id, and their
    // cancellation slots are emitted on the thread that runs them. A branch may run up to its
    // first suspension inside its spawn.
    auto executor = co_await asio::this_coro::executor;
    RaceCore core;
    link.core = &core;
    spawn_branch(executor, core, 0, std::move(first));
    spawn_branch(executor, core, 1, std::move(second));

    auto any_done = [&] { return core.done[0] || core.done[1]; };
    auto both_done = [&] { return core.done[0] && core.done[1]; };
    std::exception_ptr cancelled;
    try {
        co_await park(core.mutex, core.waiters, any_done);
    } catch (const boost::system::system_error&) {
        cancelled = std::current_exception();
    }

    std::size_t winner = 0;
    if (cancelled) {
        core.cancel(0);
        core.cancel(1);
    } else {
        // Completions come back through the executor in order, so by the time the caller
        // resumes every branch that was ready has reported; the first is checked first.
        bool first_done = false;
        {
            std::lock_guard lock(core.mutex);
            first_done = core.done[0];
        }
        winner = core.decide(first_done ? 0 : 1);
    }
    // The loser must be gone before the race ends, even when the caller itself is cancelled.
    bool throw_if_cancelled = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await park_uncancellable(core.mutex, core.waiters, both_done);
    co_await asio::this_coro::throw_if_cancelled(throw_if_cancelled);

    if (cancelled) std::rethrow_exception(cancelled);
    if (core.errors[winner]) std::rethrow_exception(core.errors[winner]);
    // The race ends in this step with the winner's value: what the winner took, the race took.
    t_step_took = core.took[winner];
    co_return winner;
}

}  // namespace halvern::task::detail
