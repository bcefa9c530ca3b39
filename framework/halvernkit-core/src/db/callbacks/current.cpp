/*
 * Finds the transaction scope the current task is in, and which task entered it.
 */
#include <halvern/db/callbacks/current.hpp>

namespace halvern::db::callbacks {

CurrentScope current_scope_and_owner() {
    const CurrentScope* entered = kCurrentScope.try_get();
    if (entered == nullptr || !*entered) return {};
    // The entered scope is narrowed to its deepest open descendant.
    return CurrentScope{Scope::innermost(entered->scope), entered->owner};
}

std::shared_ptr<Scope> current_scope() { return current_scope_and_owner().scope; }

TransactionOwnership transaction_owner(std::uintptr_t connection) {
    CurrentScope current = current_scope_and_owner();
    std::shared_ptr<Scope> scope = std::move(current.scope);
    // Climbs through parents, then to the scope that was current when a top-level scope began,
    // stopping at the first open scope on this connection. If another task entered it, the result
    // is other_task without the scope; finding none gives the default.
    while (scope) {
        if (scope->connection() == connection && scope->state() == ScopeState::open) {
            if (current.owner == task::current_task_id()) {
                return {TransactionOwner::current_task, std::move(scope)};
            }
            return {TransactionOwner::other_task, nullptr};
        }
        if (scope->has_parent()) {
            scope = scope->parent();
        } else if (auto outer = scope->outer()) {
            scope = Scope::innermost(std::move(outer));
        } else {
            scope = nullptr;
        }
    }
    return {};
}

}  // namespace halvern::db::callbacks
