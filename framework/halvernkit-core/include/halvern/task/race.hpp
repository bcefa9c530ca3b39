#pragma once

#include <halvern/task/detail/step.hpp>
#include <halvern/task/outcome.hpp>
#include <halvern/task/task.hpp>

#include <cstddef>
#include <optional>
#include <utility>
#include <variant>

namespace halvern::task {

/// The result of `race`: index 0 when the first branch won, 1 when the second did.
template <class A, class B>
using RaceResult = std::variant<Value<A>, Value<B>>;

namespace detail {
class RaceCore;

// How a branch reaches its race, whose state `race_erased` keeps in its frame.
struct RaceLink {
    RaceCore* core = nullptr;
};

/// Runs both branches as parts of the calling task (same locals, same id) and gives the index of
/// the winner; see `race`. Rethrows what the winner threw.
Task<std::size_t> race_erased(RaceLink& link, Task<void> first, Task<void> second);

/// Reports that branch `index` has its value, in the step in which it got it.
void branch_ended(const RaceLink& link, std::size_t index);

template <class T>
Task<void> race_branch(Task<T> task, std::optional<Value<T>>& out, const RaceLink& link, std::size_t index) {
    t_step_took = false;  // only what the branch takes counts
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        out.emplace();
    } else {
        out.emplace(co_await std::move(task));
    }
    branch_ended(link, index);
}
}  // namespace detail

/// A biased race of two awaitables. Both start at once; when the caller resumes, the first branch
/// wins if it has finished, else the second; so when both are ready the first wins. The loser is
/// cancelled and awaited before `race` returns, so nothing of it outlives the race. Cancelling the
/// caller cancels both and throws `operation_aborted`. What the winner throws is rethrown.
///
/// A branch never takes what it then loses: a wake, value or outcome handed to a loser stays where
/// it was or goes on (a `Notify` permit to the next waiter, a oneshot's value to a later `recv`, a
/// join's outcome to a later `join`). So the first branch wins as soon as it finishes, and the
/// second wins at once when it finishes by taking such an item; the second branch is not started
/// when the first finishes without waiting.
template <class A, class B>
Task<RaceResult<A, B>> race(Task<A> first, Task<B> second) {
    std::optional<Value<A>> a;
    std::optional<Value<B>> b;
    detail::RaceLink link;
    std::size_t winner = co_await detail::race_erased(link, detail::race_branch(std::move(first), a, link, 0),
                                                      detail::race_branch(std::move(second), b, link, 1));
    if (winner == 0) co_return RaceResult<A, B>(std::in_place_index<0>, std::move(*a));
    co_return RaceResult<A, B>(std::in_place_index<1>, std::move(*b));
}

}  // namespace halvern::task
