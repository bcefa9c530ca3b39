#pragma once

#include <halvern/db/callbacks/current_scope.hpp>
#include <halvern/db/callbacks/scope.hpp>
#include <halvern/task/locals.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/task.hpp>

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>

namespace halvern::db::callbacks {

/// The entered scope, moved to its innermost open nested scope, with the owner that entered it;
/// empty when no scope is entered.
CurrentScope current_scope_and_owner();
/// The scope part of `current_scope_and_owner`.
std::shared_ptr<Scope> current_scope();

/// Whose transaction a statement on `connection` belongs to.
enum class TransactionOwner : std::uint8_t {
    none = 0,          ///< no transaction: run it on the pool
    current_task = 1,  ///< the current task's transaction, in `TransactionOwnership::scope`
    other_task = 2,    ///< a transaction another task (such as the spawner) has open: refuse it
};
struct TransactionOwnership {
    TransactionOwner owner = TransactionOwner::none;
    std::shared_ptr<Scope> scope;  ///< set for `current_task`
};
TransactionOwnership transaction_owner(std::uintptr_t connection);

namespace detail {
template <class T>
task::Task<T> run_entered([[maybe_unused]] ActiveRun run, CurrentScope entered, task::Task<T> operation) {
    auto locals = kCurrentScope.with(std::make_shared<const CurrentScope>(std::move(entered)));
    co_return co_await task::scope(std::move(locals), std::move(operation));
}

inline std::shared_ptr<const CurrentScope> share(CurrentScope entered) {
    if (!entered) return nullptr;
    return std::make_shared<const CurrentScope>(std::move(entered));
}

template <class T>
task::Task<T> run_with(CurrentScope entered, task::Task<T> operation) {
    co_return co_await task::scope(kCurrentScope.with(share(std::move(entered))), std::move(operation));
}
}  // namespace detail

/// Runs a transaction's closure inside `scope`. The scope counts the run as active from this call
/// (not from the first resumption) until the operation ends or is dropped; the current task is
/// recorded as the owner.
template <class T>
task::Task<T> with_scope(std::shared_ptr<Scope> scope, task::Task<T> operation) {
    CurrentScope entered{scope, task::current_task_id()};
    return detail::run_entered(ActiveRun(std::move(scope)), std::move(entered), std::move(operation));
}

/// Runs `operation` with `entered` as the current scope, unchanged (empty clears it).
template <class T>
task::Task<T> enter(CurrentScope entered, task::Task<T> operation) {
    return detail::run_with(std::move(entered), std::move(operation));
}

/// Calls `function` with `entered` as the current scope, restoring the previous one afterwards.
template <std::invocable F>
decltype(auto) enter(CurrentScope entered, F&& function) {
    task::LocalsScope installed(kCurrentScope.with(detail::share(std::move(entered))));
    return std::forward<F>(function)();
}

}  // namespace halvern::db::callbacks
