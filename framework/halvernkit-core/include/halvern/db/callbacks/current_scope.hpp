#pragma once

#include <halvern/task/locals.hpp>

#include <cstdint>
#include <memory>

namespace halvern::db::callbacks {

class Scope;

/// The after-commit scope a task has entered, and the id of the runtime task that entered it
/// (0 when it was entered outside any runtime task). An empty `scope` means none.
struct CurrentScope {
    // Not an aggregate on purpose: g++ 12 destroys a braced aggregate temporary twice when it is an
    // argument inside a `co_await` expression, and this one is often built right there.
    CurrentScope() noexcept = default;
    CurrentScope(std::shared_ptr<Scope> scope, std::uint64_t owner) noexcept : scope(std::move(scope)), owner(owner) {}

    std::shared_ptr<Scope> scope;
    std::uint64_t owner = 0;

    explicit operator bool() const noexcept { return scope != nullptr; }
};

/// The task-local slot holding the entered scope.
inline const task::TaskLocal<const CurrentScope> kCurrentScope;

}  // namespace halvern::db::callbacks
