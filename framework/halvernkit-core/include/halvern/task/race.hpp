#pragma once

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
/// Runs both branches as parts of the calling task (same locals, same id) and gives the index of
/// the winner; see `race`. Rethrows what the winner threw.
Task<std::size_t> race_erased(Task<void> first, Task<void> second);

template <class T>
Task<void> race_branch(Task<T> task, std::optional<Value<T>>& out) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        out.emplace();
    } else {
        out.emplace(co_await std::move(task));
    }
}
}  // namespace detail

/// A biased race of two awaitables. Both start at once; when the caller resumes, the first branch
/// wins if it has finished, else the second; so when both are ready the first wins. The loser is
/// cancelled and awaited before `race` returns, so nothing of it outlives the race. Cancelling the
/// caller cancels both and throws `operation_aborted`. What the winner throws is rethrown.
template <class A, class B>
Task<RaceResult<A, B>> race(Task<A> first, Task<B> second) {
    std::optional<Value<A>> a;
    std::optional<Value<B>> b;
    std::size_t winner = co_await detail::race_erased(detail::race_branch(std::move(first), a),
                                                      detail::race_branch(std::move(second), b));
    if (winner == 0) co_return RaceResult<A, B>(std::in_place_index<0>, std::move(*a));
    co_return RaceResult<A, B>(std::in_place_index<1>, std::move(*b));
}

}  // namespace halvern::task
