#pragma once

#include <halvern/db/callbacks/current.hpp>
#include <halvern/db/callbacks/scope.hpp>
#include <halvern/db/connection.hpp>
#include <halvern/db/pools.hpp>
#include <halvern/db/routing.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/async_mutex.hpp>
#include <halvern/task/task.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

namespace halvern::db::transaction {

/// Whether a transaction's connection can still be trusted. Anything but `healthy` refuses every
/// further statement, and the connection is closed instead of pooled when the transaction ends.
enum class Health : std::uint8_t { healthy, query_canceled, command_interrupted, query_failed, level_ended_in_use };

/// Who besides statements holds the connection.
enum class Slot : std::uint8_t { idle, native, cursor };

/// The connection of one outermost transaction, shared by all its levels and their statements.
/// Its lock serialises every statement and command; it guards the health, the lease and the depth.
class TransactionConnection {
public:
    TransactionConnection(AnyConnection connection, pools::Lease lease) noexcept
        : connection_(std::move(connection)), lease_(std::move(lease)) {}
    ~TransactionConnection();

    const AnyConnection& connection() const noexcept { return connection_; }
    task::AsyncMutex& lock() noexcept { return lock_; }
    pools::Lease& lease() noexcept { return lease_; }
    std::atomic<bool>& ended_in_use() noexcept { return ended_in_use_; }
    std::atomic<Slot>& slot() noexcept { return slot_; }

    // Guarded by `lock()`.
    Health health = Health::healthy;
    std::source_location canceled_at;
    std::optional<error::Error> failure;
    std::size_t depth = 0;

    /// The refusal text of the current health, for a statement that finds it unhealthy.
    error::Error health_error(std::source_location location) const;

private:
    AnyConnection connection_;
    pools::Lease lease_;
    task::AsyncMutex lock_;
    std::atomic<bool> ended_in_use_{false};
    std::atomic<Slot> slot_{Slot::idle};
};

/// What a level's after-commit scope records of it; never keeps the connection alive.
struct LevelRecord {
    std::weak_ptr<TransactionConnection> connection;
    std::shared_ptr<const int> marker;
    std::size_t level = 0;
};

/// An open level found from the task's scope.
struct OpenLevel {
    std::shared_ptr<TransactionConnection> connection;
    std::size_t level = 0;
    std::shared_ptr<callbacks::Scope> scope;
};
std::optional<OpenLevel> find_open_level(const std::shared_ptr<callbacks::Scope>& scope);

/// The lock of a claimed connection, for one statement.
struct Claim {
    task::AsyncMutex::Guard guard;
};

/// Waits for the connection and checks the slot, the health and that `level` is the innermost open
/// level (for a begin, the enclosing depth).
task::Task<Result<Claim>> claim_connection(std::shared_ptr<TransactionConnection> connection, std::size_t level,
                                           std::source_location location);

/// One level of a transaction: begun by `AnyConnection::begin`, ended by `commit` or `rollback`.
/// Dropping it while open rolls it back (queued when the connection is free, else the whole
/// transaction refuses further work). Owned by the task that began it.
class Transaction {
public:
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    std::size_t level() const noexcept { return level_; }
    const std::shared_ptr<callbacks::Scope>& scope() const noexcept { return scope_; }
    const std::shared_ptr<TransactionConnection>& connection() const noexcept { return connection_; }
    const AnyConnection& handle() const noexcept { return handle_; }

    /// Begins a level on `connection` enclosing depth `enclosing` (0: outermost).
    static task::Task<Result<Transaction>> begin(AnyConnection handle, std::shared_ptr<TransactionConnection> connection,
                                                 std::size_t enclosing, std::shared_ptr<callbacks::Scope> enclosing_scope,
                                                 std::source_location location);
    /// Commits the level; the outermost commit runs in a task of its own with its after-commit work.
    static task::Task<Result<>> commit(Transaction level, std::source_location location);
    static task::Task<Result<>> rollback(Transaction level, std::optional<error::Error> cause,
                                         std::source_location location);

    Transaction(AnyConnection handle, std::shared_ptr<TransactionConnection> connection, std::size_t level,
                std::shared_ptr<callbacks::Scope> scope, std::shared_ptr<routing::RoutingState> routing) noexcept;
    /// The level ended (committed or rolled back): dropping it does nothing more.
    void mark_ended() noexcept;

private:

    std::shared_ptr<routing::RoutingState> routing_;
    AnyConnection handle_;
    std::shared_ptr<TransactionConnection> connection_;
    std::size_t level_ = 0;
    std::shared_ptr<callbacks::Scope> scope_;
    bool open_ = false;
};

/// Switches foreign keys off on a transaction's connection before its BEGIN; restored after.
class ForeignKeysGuard {
public:
    ForeignKeysGuard() = default;
    explicit ForeignKeysGuard(std::shared_ptr<TransactionConnection> connection) noexcept
        : connection_(std::move(connection)) {}
    ForeignKeysGuard(ForeignKeysGuard&& other) noexcept : connection_(std::move(other.connection_)) {}
    ForeignKeysGuard& operator=(ForeignKeysGuard&&) = delete;
    /// A guard never restored marks the connection, so it isn't pooled with foreign keys off.
    ~ForeignKeysGuard();
    bool holds() const noexcept { return connection_ != nullptr; }

private:
    friend task::Task<Result<>> restore_foreign_keys(ForeignKeysGuard guard);
    std::shared_ptr<TransactionConnection> connection_;
};
task::Task<Result<ForeignKeysGuard>> foreign_keys_off(std::shared_ptr<TransactionConnection> connection);
task::Task<Result<>> restore_foreign_keys(ForeignKeysGuard guard);

}  // namespace halvern::db::transaction
