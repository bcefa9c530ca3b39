#pragma once

#include <halvern/context/context.hpp>
#include <halvern/db/callbacks/current_scope.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace halvern::db::callbacks {

/// Where a transaction's after-commit scope stands. It only moves forward.
enum class ScopeState : std::uint8_t {
    open = 0,         ///< running: new work is stored here
    committed = 1,    ///< a released savepoint: its work waits for the parent; new work goes there
    finished = 2,     ///< the outermost commit handed the work out: new work runs at once
    rolled_back = 3,  ///< rolled back: the work was dropped and new work is refused
};

/// One unit of after-commit work, with the context of the code that registered it (without its
/// after-commit scope; none outside the application). Runs exactly once, in that context.
class Work {
public:
    Work(std::optional<context::Context> context, task::Task<Result<>> operation, std::string name = {}) noexcept
        : context_(std::move(context)), operation_(std::move(operation)), name_(std::move(name)) {}
    /// Work registered outside the application, with no context to run in.
    explicit Work(task::Task<Result<>> operation, std::string name = {}) noexcept
        : operation_(std::move(operation)), name_(std::move(name)) {}

    /// The work as an operation that runs inside the captured context.
    task::Task<Result<>> run() &&;
    /// What names the work in logs: where it was registered.
    const std::string& name() const noexcept { return name_; }

private:
    std::optional<context::Context> context_;
    task::Task<Result<>> operation_;
    std::string name_;
};

/// The after-commit scope of one database transaction, nested ones included. Made and settled by
/// the database layer; shared by the task that began the transaction and the tasks it spawned.
/// Thread-safe: the lock guards only short sections and is never held while calling another scope.
class Scope {
public:
    /// A new open scope on `connection`, owning `handle`. `parent` is the enclosing transaction's
    /// scope for a savepoint; an outermost scope remembers the scope current at this moment.
    template <class Handle>
    static std::shared_ptr<Scope> make(std::uintptr_t connection, Handle handle, std::shared_ptr<Scope> parent) {
        return make_erased(connection, std::make_shared<Handle>(std::move(handle)), typeid(Handle),
                           std::move(parent));
    }
    static std::shared_ptr<Scope> make_erased(std::uintptr_t connection, std::shared_ptr<void> handle,
                                              std::type_index handle_type, std::shared_ptr<Scope> parent);

    /// Records `child` as a nested transaction of `parent`, after its begin statement succeeded.
    static void attach(const std::shared_ptr<Scope>& parent, std::shared_ptr<Scope> child);

    /// The handle when it is a `Handle`, else nullptr.
    template <class Handle>
    Handle* handle() const noexcept {
        return handle_type_ == typeid(Handle) ? static_cast<Handle*>(handle_.get()) : nullptr;
    }
    std::uintptr_t connection() const noexcept { return connection_; }
    std::shared_ptr<Scope> parent() const noexcept { return parent_.lock(); }
    std::shared_ptr<Scope> outer() const noexcept { return outer_.lock(); }
    bool has_parent() const noexcept { return has_parent_; }
    ScopeState state() const;
    /// The runs of `with_scope` currently inside this scope.
    std::uint64_t active() const noexcept { return active_.load(std::memory_order_acquire); }

    /// Stores `work`, hands it to the parent (a released savepoint), or gives it back to run now
    /// (an outermost scope that has finished). Fails in a rolled-back scope, or when a released
    /// savepoint's parent is gone. (`register` is a keyword, hence the name.)
    static Result<std::optional<Work>> register_work(std::shared_ptr<Scope> scope, Work work);

    /// After a successful commit: an outermost scope hands out all its work (nested work first,
    /// depth-first); a released savepoint is marked committed and hands out nothing.
    static std::vector<Work> settle(const std::shared_ptr<Scope>& scope);
    /// After a rollback, or when a transaction is dropped unfinished: drops the scope's work and
    /// that of every scope nested in it.
    static void discard(const std::shared_ptr<Scope>& scope);
    /// Finishes (committed) or rolls back the scope and its nested scopes; once per scope.
    static std::vector<Work> collect(const std::shared_ptr<Scope>& scope, bool committed);

    /// The most recently begun nested scope when it is open and no scoped run owns it, repeated:
    /// the scope code running here registers into.
    static std::shared_ptr<Scope> innermost(std::shared_ptr<Scope> scope);

    Scope(std::uintptr_t connection, std::shared_ptr<void> handle, std::type_index handle_type,
          std::shared_ptr<Scope> parent, std::shared_ptr<Scope> outer);

private:
    friend class ActiveRun;

    const std::uintptr_t connection_;
    const std::shared_ptr<void> handle_;
    const std::type_index handle_type_;
    const std::weak_ptr<Scope> parent_;
    const std::weak_ptr<Scope> outer_;
    const bool has_parent_;

    mutable std::mutex mutex_;
    std::vector<Work> work_;                       // guarded by mutex_
    std::vector<std::shared_ptr<Scope>> children_;  // guarded by mutex_
    ScopeState state_ = ScopeState::open;           // guarded by mutex_
    std::atomic<std::uint64_t> active_{0};
};

/// Counts one run of `with_scope` inside a scope for as long as it lives (acq_rel).
class ActiveRun {
public:
    explicit ActiveRun(std::shared_ptr<Scope> scope) noexcept : scope_(std::move(scope)) {
        scope_->active_.fetch_add(1, std::memory_order_acq_rel);
    }
    ActiveRun(ActiveRun&& other) noexcept : scope_(std::move(other.scope_)) {}
    ActiveRun& operator=(ActiveRun&&) = delete;
    ~ActiveRun() {
        if (scope_) scope_->active_.fetch_sub(1, std::memory_order_acq_rel);
    }

private:
    std::shared_ptr<Scope> scope_;
};

}  // namespace halvern::db::callbacks
