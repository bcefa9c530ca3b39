/*
 * Tracks after-commit work per transaction scope, a scope being a transaction or a savepoint
 * inside one. Work is queued on the innermost open scope. A savepoint that commits only marks
 * itself committed, so its work waits for its parent; the top-level commit gathers the work of the
 * whole tree, and a rollback drops it. Each scope guards its state, work and children with its own
 * mutex, and no method here holds two scopes' locks at once.
 */
#include <halvern/db/callbacks/scope.hpp>

#include <halvern/db/callbacks/current.hpp>

namespace halvern::db::callbacks {

task::Task<Result<>> Work::run() && {
    // With a captured context the operation runs inside it; otherwise it runs as given.
    if (context_) return context_->scope(std::move(operation_));
    return std::move(operation_);
}

Scope::Scope(std::uintptr_t connection, std::shared_ptr<void> handle, std::type_index handle_type,
             std::shared_ptr<Scope> parent, std::shared_ptr<Scope> outer)
    : connection_(connection),
      handle_(std::move(handle)),
      handle_type_(handle_type),
      parent_(parent),
      outer_(outer),
      has_parent_(parent != nullptr) {}

std::shared_ptr<Scope> Scope::make_erased(std::uintptr_t connection, std::shared_ptr<void> handle,
                                          std::type_index handle_type, std::shared_ptr<Scope> parent) {
    std::shared_ptr<Scope> outer;
    // Only a top-level scope records the scope current at its creation, which transaction_owner
    // follows outward.
    if (!parent) outer = current_scope();
    return std::make_shared<Scope>(connection, std::move(handle), handle_type, std::move(parent), std::move(outer));
}

void Scope::attach(const std::shared_ptr<Scope>& parent, std::shared_ptr<Scope> child) {
    std::lock_guard lock(parent->mutex_);
    parent->children_.push_back(std::move(child));
}

ScopeState Scope::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

Result<std::optional<Work>> Scope::register_work(std::shared_ptr<Scope> scope, Work work) {
    // The lock is dropped before climbing to a parent, so only one scope is locked at a time.
    for (;;) {
        ScopeState state;
        {
            std::lock_guard lock(scope->mutex_);
            state = scope->state_;
            if (state == ScopeState::open) {
                scope->work_.push_back(std::move(work));
                return std::optional<Work>();
            }
        }
        switch (state) {
        case ScopeState::committed:
            // A released savepoint: the work belongs to the nearest enclosing scope still open.
            scope = scope->parent();
            if (!scope) return std::unexpected(error::Error::internal("transaction parent is no longer available"));
            continue;
        case ScopeState::finished:
            return std::optional<Work>(std::move(work));
        // Rolled-back scopes refuse work.
        default:
            return std::unexpected(
                error::Error::internal("can't register after-commit work in a rolled-back transaction context"));
        }
    }
}

std::vector<Work> Scope::settle(const std::shared_ptr<Scope>& scope) {
    // A savepoint keeps its work for its parent's collect; a top-level scope gathers the whole
    // tree.
    if (!scope->has_parent_) return collect(scope, true);
    std::lock_guard lock(scope->mutex_);
    if (scope->state_ == ScopeState::open) scope->state_ = ScopeState::committed;
    return {};
}

void Scope::discard(const std::shared_ptr<Scope>& scope) { (void)collect(scope, false); }

std::vector<Work> Scope::collect(const std::shared_ptr<Scope>& scope, bool committed) {
    std::vector<Work> own;
    std::vector<std::shared_ptr<Scope>> children;
    {
        std::lock_guard lock(scope->mutex_);
        // Makes collect idempotent: a second settle or discard of the same scope yields nothing.
        if (scope->state_ == ScopeState::finished || scope->state_ == ScopeState::rolled_back) return {};
        // A savepoint still open when its parent commits is committed with the parent (its writes
        // are part of the parent's commit), so its work runs too rather than being lost.
        scope->state_ = committed ? ScopeState::finished : ScopeState::rolled_back;
        own = std::exchange(scope->work_, {});
        children = std::exchange(scope->children_, {});
    }
    // Children's work comes first, each child collected without this scope's lock: for transaction
    // T whose savepoint S queued a while T queued b, the result is a then b.
    std::vector<Work> result;
    for (const auto& child : children) {
        auto nested = collect(child, committed);
        for (Work& work : nested) result.push_back(std::move(work));
    }
    if (committed) {
        for (Work& work : own) result.push_back(std::move(work));
    }
    return result;
}

std::shared_ptr<Scope> Scope::innermost(std::shared_ptr<Scope> scope) {
    for (;;) {
        std::shared_ptr<Scope> child;
        {
            std::lock_guard lock(scope->mutex_);
            if (scope->children_.empty()) return scope;
            child = scope->children_.back();
        }
        // Stops at the first scope whose latest child isn't open or has a nonzero active(), giving
        // the deepest open scope along the latest children.
        if (child->active() != 0 || child->state() != ScopeState::open) return scope;
        scope = std::move(child);
    }
}

}  // namespace halvern::db::callbacks
