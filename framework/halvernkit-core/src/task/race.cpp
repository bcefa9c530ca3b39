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

namespace halvern::task::detail {

namespace asio = boost::asio;

namespace {

// Lives in `race_erased`'s frame, which never ends before both branches have.
struct RaceState {
    std::mutex mutex;
    WaitList waiters;
    std::array<bool, 2> done{};
    std::array<std::exception_ptr, 2> errors{};
    std::array<asio::cancellation_signal, 2> signals;
};

struct BranchDone {
    RaceState* state;
    std::size_t index;
    void operator()(std::exception_ptr error) const {
        std::lock_guard lock(state->mutex);
        state->done[index] = true;
        state->errors[index] = std::move(error);
        state->waiters.wake_all();
    }
};

}  // namespace

Task<std::size_t> race_erased(Task<void> first, Task<void> second) {
    // Branches run on the caller's own executor: they see its locals and its task id, and their
    // cancellation slots are emitted on the thread that runs them.
    auto executor = co_await asio::this_coro::executor;
    RaceState state;
    asio::co_spawn(executor, std::move(first),
                   asio::bind_cancellation_slot(state.signals[0].slot(), BranchDone{&state, 0}));
    asio::co_spawn(executor, std::move(second),
                   asio::bind_cancellation_slot(state.signals[1].slot(), BranchDone{&state, 1}));

    auto any_done = [&] { return state.done[0] || state.done[1]; };
    auto both_done = [&] { return state.done[0] && state.done[1]; };
    std::exception_ptr cancelled;
    try {
        co_await park(state.mutex, state.waiters, any_done);
    } catch (const boost::system::system_error&) {
        cancelled = std::current_exception();
    }

    std::size_t winner = 0;
    {
        // Completions come back through the executor in order, so by the time the caller
        // resumes every branch that was ready has reported; the first is checked first.
        std::lock_guard lock(state.mutex);
        winner = state.done[0] ? 0 : 1;
    }
    for (std::size_t i = 0; i < 2; ++i) {
        if (cancelled || i != winner) state.signals[i].emit(asio::cancellation_type::terminal);
    }
    // The loser must be gone before the race ends, even when the caller itself is cancelled.
    bool throw_if_cancelled = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await park_uncancellable(state.mutex, state.waiters, both_done);
    co_await asio::this_coro::throw_if_cancelled(throw_if_cancelled);

    if (cancelled) std::rethrow_exception(cancelled);
    if (state.errors[winner]) std::rethrow_exception(state.errors[winner]);
    co_return winner;
}

}  // namespace halvern::task::detail
