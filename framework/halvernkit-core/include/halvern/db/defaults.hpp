#pragma once

#include <halvern/task/locals.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/task.hpp>

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvern::db::defaults {

/// One override: the connection that the database manager identified by `key` uses as its default.
struct Entry {
    std::uintptr_t key = 0;
    std::string connection;
};

/// A task's database defaults: an immutable list, shared by every task and context that holds it,
/// never holding two entries with one key.
using List = std::vector<Entry>;
using Defaults = std::shared_ptr<const List>;

/// The task-local slot holding the current task's defaults.
inline const task::TaskLocal<const List> kDefaults;

/// The one shared empty list of the process.
const Defaults& empty() noexcept;

/// The current task's defaults: the installed list, or `empty()` when none is installed.
Defaults current() noexcept;

/// The connection that overrides the default of the manager `key` in the current task, if any.
std::optional<std::string> default_connection(std::uintptr_t key);

/// `defaults` with the entry for `key` replaced by (`key`, `connection`), appended at the end.
Defaults with_entry(const Defaults& defaults, std::uintptr_t key, std::string connection);

/// Runs `operation` with exactly `defaults` installed.
template <class T>
task::Task<T> with_defaults(Defaults defaults, task::Task<T> operation) {
    return task::scope(kDefaults.with(std::move(defaults)), std::move(operation));
}

/// Calls `function` with exactly `defaults` installed, restoring the previous ones afterwards
/// (also when it throws).
template <std::invocable F>
decltype(auto) with_defaults(Defaults defaults, F&& function) {
    task::LocalsScope scope(kDefaults.with(std::move(defaults)));
    return std::forward<F>(function)();
}

/// Runs `operation` with the manager `key`'s default connection overridden by `connection`. The
/// new list is made on the first resumption, from the defaults current at that moment.
template <class T>
task::Task<T> with_connection(std::uintptr_t key, std::string connection, task::Task<T> operation) {
    auto defaults = with_entry(current(), key, std::move(connection));
    co_return co_await with_defaults(std::move(defaults), std::move(operation));
}

}  // namespace halvern::db::defaults
