#include <halvern/db/transaction.hpp>

#include "db/query/run.hpp"

#include <halvern/context/context.hpp>
#include <halvern/db/callbacks/after_commit.hpp>
#include <halvern/db/connection_entry.hpp>
#include <halvern/db/diagnostics.hpp>
#include <halvern/db/query/span.hpp>
#include <halvern/errors/location.hpp>
#include <halvern/task/spawn.hpp>

#include <fmt/format.h>

namespace halvern::db::transaction {

namespace {

enum class Command : std::uint8_t { begin = 0, commit = 1, rollback = 2 };

constexpr std::string_view kSavepoint = "halvern_savepoint_";

// depth is the number of levels open before the command. A begin at 0 opens the real transaction;
// at 2 it makes halvern_savepoint_2. A commit or rollback at 1 ends the real transaction; at 3 it
// releases, or rolls back to, halvern_savepoint_2, the savepoint made when depth was 2.
std::string control_sql(Command command, std::size_t depth) {
    switch (command) {
    case Command::begin: return depth == 0 ? "BEGIN" : fmt::format("SAVEPOINT {}{}", kSavepoint, depth);
    case Command::commit: return depth == 1 ? "COMMIT" : fmt::format("RELEASE SAVEPOINT {}{}", kSavepoint, depth - 1);
    case Command::rollback:
        return depth == 1 ? "ROLLBACK" : fmt::format("ROLLBACK TO SAVEPOINT {}{}", kSavepoint, depth - 1);
    }
    // Reached only for a Command outside the enumerators, giving empty SQL.
    return {};
}

// Every slot other than native is reported as a cursor.
error::Error slot_error(Slot slot) {
    if (slot == Slot::native) {
        return error::Error::internal(
            "the transaction's connection is locked by `Transaction::native`; drop that guard before running other queries");
    }
    return error::Error::internal(
        "a cursor is reading from the transaction's connection, so other queries in the transaction can't run until it "
        "finishes or is dropped; read the rows with `select()` first, or page through them by key");
}

// depth is the number of levels currently open, and level is how many the caller expects. Fewer
// means an enclosing level already ended this one; more means a nested level is still open above
// it.
std::optional<error::Error> level_error(std::size_t depth, std::size_t level) {
    if (depth < level) return error::Error::internal("this transaction already ended with an enclosing transaction");
    if (depth > level) {
        return error::Error::internal(
            "a nested transaction on this connection is still open; finish it first, and don't run work in a "
            "transaction concurrently with a nested transaction, such as in `join!`");
    }
    return std::nullopt;
}

void record_failure(TransactionConnection& connection, const error::Error& error) {
    // Only lost-connection errors poison the connection; other failures leave health as it was.
    if (!diagnostics::is_lost_connection(error)) return;
    connection.health = Health::query_failed;
    connection.failure = error;
}

// The database answered the command itself (as opposed to a lost connection or an interruption).
bool answered(const error::Error& error) {
    const sqlite::DriverError* driver = diagnostics::driver_error_of(error);
    // True only for a database-kind driver error that isn't classed as a lost connection.
    return driver != nullptr && driver->kind == sqlite::DriverError::Kind::database && !diagnostics::is_lost_connection(error);
}

// Runs a transaction command with the connection lock held.
task::Task<Result<query::StatementContext>> run_control(TransactionConnection& connection, Command command,
                                                        std::source_location location) {
    // Set before the first await. If this coroutine is dropped or the command never finishes, the
    // connection stays command_interrupted and later claims refuse it.
    connection.health = Health::command_interrupted;
    std::string sql = control_sql(command, connection.depth);
    query::StatementContext context;
    context.connection_name = connection.connection().name();
    context.sql = sql;
    context.location = location;
    trace::Span span = query::statement_span(3, sql);
    // The blocking call keeps a shared lease state of its own and resets it on the blocking thread
    // once the statement returns.
    auto call = [state = connection.lease().share(), sql]() mutable {
        auto out = pools::connection_of(*state).execute_unprepared(sql);
        state.reset();
        return out;
    };
    auto start = std::chrono::steady_clock::now();
    auto out = co_await trace::instrument(span, task::spawn_blocking(std::move(call)));
    context.elapsed = std::chrono::steady_clock::now() - start;
    if (!out) {
        span.record("otel.status_code", "error");
        auto error = diagnostics::query_error(context, std::move(out).error());
        // A rollback refused by the database resets health to healthy; any other failure leaves
        // command_interrupted. depth is unchanged on every failure.
        if (command == Command::rollback && answered(error)) connection.health = Health::healthy;
        co_return std::unexpected(std::move(error));
    }
    connection.health = Health::healthy;
    // begin adds a level, while commit and rollback remove one without taking depth below zero.
    if (command == Command::begin) {
        ++connection.depth;
    } else if (connection.depth > 0) {
        --connection.depth;
    }
    // With no level open, the lease is allowed back into the pool for reuse.
    if (connection.depth == 0) connection.lease().mark_reusable();
    co_return context;
}

// Decrements the open-transaction count and drops the pointer, so a second call does nothing.
void release_routing(std::shared_ptr<routing::RoutingState>& routing) {
    if (routing) routing->open_transactions.fetch_sub(1, std::memory_order_acq_rel);
    routing.reset();
}

}  // namespace

TransactionConnection::~TransactionConnection() {
    // A connection whose state is in doubt, or whose level ended while it was in use, is closed
    // rather than reused when its lease is released.
    if (health != Health::healthy || ended_in_use_.load(std::memory_order_acquire)) lease_.close_on_release();
}

error::Error TransactionConnection::health_error(std::source_location location) const {
    switch (health) {
    case Health::healthy: break;
    case Health::query_canceled:
        return error::Error::internal(
            fmt::format("the query at {}:{}:{} was canceled before the database answered, such as by a timeout, so it "
                        "may or may not have run; roll this transaction back and start again",
                        canceled_at.file_name(), canceled_at.line(), canceled_at.column()),
            location);
    case Health::command_interrupted:
        return error::Error::internal(
            "a command that begins, commits or rolls back a transaction was interrupted, such as by a timeout, so this "
            "transaction's state is uncertain; roll it back and start again",
            location);
    case Health::query_failed: {
        std::string query;
        // failure may be absent, and then the message falls back to a location-free form with
        // empty error text.
        if (failure && failure->location()) {
            query = fmt::format("at {} failed: {}", errors::location_string(*failure->location()), failure->to_string());
        } else {
            query = fmt::format("failed: {}", failure ? failure->to_string() : std::string());
        }
        return error::Error::internal(
            fmt::format("an earlier query left this transaction's state uncertain; roll it back and start again. The query {}",
                        query),
            location);
    }
    case Health::level_ended_in_use:
        return error::Error::internal(
            "a transaction level on this connection ended while the connection was still in use, so it couldn't roll "
            "back; roll this transaction back and start again",
            location);
    }
    // Reached only for healthy, which breaks out of the switch.
    return error::Error::internal("the transaction is healthy", location);
}

// Each of these counts as no open level: a null scope, a scope without a LevelRecord, or a record
// whose weakly held connection has already been freed.
std::optional<OpenLevel> find_open_level(const std::shared_ptr<callbacks::Scope>& scope) {
    if (!scope) return std::nullopt;
    const LevelRecord* record = scope->handle<LevelRecord>();
    if (record == nullptr) return std::nullopt;
    auto connection = record->connection.lock();
    if (!connection) return std::nullopt;
    return OpenLevel{std::move(connection), record->level, scope};
}

task::Task<Result<Claim>> claim_connection(std::shared_ptr<TransactionConnection> connection, std::size_t level,
                                           std::source_location location) {
    // Checked before waiting, so a claim fails at once instead of queueing behind a cursor or
    // native guard.
    if (Slot slot = connection->slot().load(std::memory_order_acquire); slot != Slot::idle) {
        co_return std::unexpected(slot_error(slot));
    }
    auto guard = co_await connection->lock().lock();
    // SEAM(transaction slot): a native guard or a cursor taken while this claim waited.
    if (Slot slot = connection->slot().load(std::memory_order_acquire); slot != Slot::idle) {
        co_return std::unexpected(slot_error(slot));
    }
    // A level dropped while the connection was busy left ended_in_use set. The first claim to see
    // it turns the flag into a lasting level_ended_in_use and clears it. This happens only when
    // health is otherwise healthy, so an earlier, more specific state is kept.
    if (connection->health == Health::healthy && connection->ended_in_use().exchange(false, std::memory_order_acq_rel)) {
        connection->health = Health::level_ended_in_use;
    }
    if (connection->health != Health::healthy) co_return std::unexpected(connection->health_error(location));
    if (auto mismatch = level_error(connection->depth, level)) co_return std::unexpected(std::move(*mismatch));
    // The caller keeps the connection locked through this guard until its own command has run.
    co_return Claim{std::move(guard)};
}

Transaction::Transaction(AnyConnection handle, std::shared_ptr<TransactionConnection> connection, std::size_t level,
                         std::shared_ptr<callbacks::Scope> scope, std::shared_ptr<routing::RoutingState> routing) noexcept
    : routing_(std::move(routing)),
      handle_(std::move(handle)),
      connection_(std::move(connection)),
      level_(level),
      scope_(std::move(scope)),
      open_(true) {}

// The moved-from object is left not open, so its destructor does nothing.
Transaction::Transaction(Transaction&& other) noexcept
    : routing_(std::move(other.routing_)),
      handle_(other.handle_),
      connection_(std::move(other.connection_)),
      level_(other.level_),
      scope_(std::move(other.scope_)),
      open_(std::exchange(other.open_, false)) {}

// Ends the level without touching the connection, so the destructor won't roll it back.
void Transaction::mark_ended() noexcept {
    open_ = false;
    release_routing(routing_);
}

Transaction::~Transaction() {
    if (!open_) return;
    callbacks::Scope::discard(scope_);
    release_routing(routing_);
    // A destructor can't wait, so it tries the lock once.
    auto guard = connection_->lock().try_lock();
    if (!guard) {
        // A statement, command or dropped run still holds the connection: it can't be rolled back here.
        connection_->ended_in_use().store(true, std::memory_order_release);
        return;
    }
    // A connection already in doubt gets no rollback; ~TransactionConnection closes its lease
    // instead.
    if (connection_->health != Health::healthy || connection_->ended_in_use().load(std::memory_order_acquire)) return;
    // Dropping level 2 at depth 2 queues ROLLBACK TO SAVEPOINT halvern_savepoint_1 and leaves
    // depth at 1. Dropping level 1 at depth 1 queues ROLLBACK and marks the lease reusable.
    if (connection_->depth == level_) {
        // Sent before the connection's next use, so nothing waits here.
        connection_->lease().connection().queue_rollback(control_sql(Command::rollback, connection_->depth));
        --connection_->depth;
        if (connection_->depth == 0) connection_->lease().mark_reusable();
    } else if (connection_->depth > level_) {
        // A deeper level is still open, so this one can't be rolled back alone; the connection is
        // marked level_ended_in_use.
        connection_->health = Health::level_ended_in_use;
    }
}

task::Task<Result<Transaction>> Transaction::begin(AnyConnection handle, std::shared_ptr<TransactionConnection> connection,
                                                   std::size_t enclosing, std::shared_ptr<callbacks::Scope> enclosing_scope,
                                                   std::source_location location) {
    // enclosing is the number of levels the caller already has open, 0 for a new transaction.
    const std::size_t level = enclosing + 1;
    // The LevelRecord holds the connection weakly, which lets find_open_level notice when it has
    // been freed.
    auto scope = callbacks::Scope::make(static_cast<std::uintptr_t>(handle.entry()->id()),
                                        LevelRecord{connection, std::make_shared<const int>(0), level}, enclosing_scope);
    auto claim = co_await claim_connection(connection, enclosing, location);
    if (!claim) co_return std::unexpected(std::move(claim).error().at(location));
    auto event = co_await run_control(*connection, Command::begin, location);
    if (!event) co_return std::unexpected(std::move(event).error().at(location));
    // The lock is released before events are dispatched and scopes attached, so that work doesn't
    // hold the connection.
    claim->guard.unlock();
    diagnostics::dispatch_event(*handle.entry(), *event);
    // The scope is attached to its parent only after the begin succeeded.
    if (enclosing_scope) callbacks::Scope::attach(enclosing_scope, scope);
    auto routing = query::routing_record(*handle.entry());
    // Counts this transaction as open; release_routing undoes the count exactly once when the
    // level ends.
    if (routing) routing->open_transactions.fetch_add(1, std::memory_order_acq_rel);
    co_return Transaction(std::move(handle), std::move(connection), level, std::move(scope), std::move(routing));
}

namespace {

// Commits one level (the caller's task for a nested level, the commit's task for the outermost)
// and hands out the after-commit work an outermost commit collected.
task::Task<Result<std::vector<callbacks::Work>>> commit_level(Transaction level, std::source_location location) {
    auto connection = level.connection();
    auto claim = co_await claim_connection(connection, level.level(), location);
    if (!claim) {
        // A level that can't be claimed is rolled back so it doesn't stay open; a rollback error
        // is returned in place of the claim error.
        auto rolled = co_await Transaction::rollback(std::move(level), std::nullopt, location);
        if (!rolled) co_return std::unexpected(std::move(rolled).error());
        co_return std::unexpected(std::move(claim).error());
    }
    auto event = co_await run_control(*connection, Command::commit, location);
    claim->guard.unlock();
    if (!event) {
        auto error = std::move(event).error().at(location);
        if (!answered(error)) co_return std::unexpected(std::move(error));  // dropped open below
        // A commit the database refused is followed by an explicit rollback, with the commit's
        // error passed as the cause.
        auto rolled = co_await Transaction::rollback(std::move(level), error, location);
        if (!rolled) co_return std::unexpected(std::move(rolled).error());
        co_return std::unexpected(std::move(error));
    }
    diagnostics::dispatch_event(*level.handle().entry(), *event);
    level.mark_ended();
    // Marked ended before settling, so the level's destructor doesn't roll back a committed level.
    co_return callbacks::Scope::settle(level.scope());
}

task::Task<Result<>> commit_outermost(Transaction level, std::optional<foundation::shutdown::Signal> cut_off,
                                      std::optional<foundation::shutdown::TrackGuard> running, std::source_location location) {
    // running stays alive until after-commit work has finished, so shutdown counts it as running.
    auto work = co_await commit_level(std::move(level), location);
    if (!work) co_return std::unexpected(std::move(work).error());
    if (work->empty()) co_return Result<>{};
    auto ran = co_await callbacks::run_after_commit(std::move(*work), std::move(cut_off));
    running.reset();
    co_return ran;
}

}  // namespace

task::Task<Result<>> Transaction::commit(Transaction level, std::source_location location) {
    if (!level.open_) co_return std::unexpected(error::Error::internal("this transaction already ended", location));
    // Levels 2 and deeper commit in the caller's task; any after-commit work their scope settles
    // is dropped here.
    if (level.level_ >= 2) {
        auto work = co_await commit_level(std::move(level), location);
        if (!work) co_return std::unexpected(std::move(work).error());
        co_return Result<>{};
    }
    // The outermost commit runs in a task of its own, so a caller that stops waiting can't leave
    // it half done or skip its after-commit work; shutdown counts it as running work.
    std::optional<foundation::shutdown::Signal> cut_off;
    std::optional<foundation::shutdown::TrackGuard> running;
    if (auto context = context::Context::try_current()) {
        cut_off = context->shutdown_signal();
        running = context->track_until_cut_off();
    }
    auto handle = task::spawn(commit_outermost(std::move(level), std::move(cut_off), std::move(running), location));
    auto outcome = co_await handle.join();
    // Alternative 0 is the spawned task's own Result; the others are a panic and a cancellation.
    if (auto* value = std::get_if<0>(&outcome)) co_return std::move(*value);
    if (auto* panicked = std::get_if<task::Panicked>(&outcome)) {
        co_return std::unexpected(error::Error::internal(fmt::format("the transaction's commit panicked: {}", panicked->message), location));
    }
    co_return std::unexpected(error::Error::internal("the transaction's commit was cancelled", location));
}

// Whatever happens, the level is marked ended and its scope discarded at the end, so this is
// always the level's last step.
task::Task<Result<>> Transaction::rollback(Transaction level, std::optional<error::Error> cause, std::source_location location) {
    if (!level.open_) co_return std::unexpected(error::Error::internal("this transaction already ended", location));
    auto connection = level.connection_;
    Result<> result;
    // The lock isn't awaited while a cursor or native guard holds the slot; the level is only
    // flagged, and the next claim reports it.
    if (connection->slot().load(std::memory_order_acquire) != Slot::idle) {
        connection->ended_in_use().store(true, std::memory_order_release);
    } else {
        auto guard = co_await connection->lock().lock();
        if (cause) record_failure(*connection, *cause);
        if (connection->health == Health::healthy && connection->ended_in_use().exchange(false, std::memory_order_acq_rel)) {
            connection->health = Health::level_ended_in_use;
        }
        // An unhealthy connection sends no ROLLBACK and returns success; the lease is closed when
        // the TransactionConnection is destroyed.
        if (connection->health == Health::healthy) {
            if (auto mismatch = level_error(connection->depth, level.level_)) {
                // This level isn't the innermost one, so the mismatch poisons the connection
                // instead of rolling back the wrong savepoint.
                connection->health = Health::level_ended_in_use;
                result = std::unexpected(std::move(*mismatch).at(location));
            } else {
                auto event = co_await run_control(*connection, Command::rollback, location);
                if (!event) {
                    result = std::unexpected(std::move(event).error().at(location));
                } else {
                    diagnostics::dispatch_event(*level.handle_.entry(), *event);
                }
            }
        }
    }
    level.mark_ended();
    callbacks::Scope::discard(level.scope_);
    co_return result;
}

ForeignKeysGuard::~ForeignKeysGuard() {
    // A guard dropped before restore_foreign_keys cleared it leaves foreign keys off, so the
    // connection is flagged and the next claim poisons it.
    if (connection_) connection_->ended_in_use().store(true, std::memory_order_release);
}

namespace {

template <class Out>
task::Task<sqlite::Expected<Out>> blocking_on(TransactionConnection& connection,
                                              std::function<sqlite::Expected<Out>(sqlite::Connection&)> op) {
    // Same pattern as run_control: the closure owns a shared lease state and releases it on the
    // blocking thread.
    auto call = [state = connection.lease().share(), op = std::move(op)]() mutable {
        auto out = op(pools::connection_of(*state));
        state.reset();
        return out;
    };
    co_return co_await task::spawn_blocking(std::move(call));
}

error::Error pragma_error(const TransactionConnection& connection, std::string sql, sqlite::DriverError driver,
                          std::source_location location) {
    query::StatementContext context;
    context.connection_name = connection.connection().name();
    context.sql = std::move(sql);
    context.location = location;
    return diagnostics::query_error(context, std::move(driver));
}

}  // namespace

task::Task<Result<ForeignKeysGuard>> foreign_keys_off(std::shared_ptr<TransactionConnection> connection) {
    const auto location = std::source_location::current();
    if (Slot slot = connection->slot().load(std::memory_order_acquire); slot != Slot::idle) {
        co_return std::unexpected(slot_error(slot));
    }
    // The lock is held through both the read and the change, so no other statement runs in
    // between.
    auto guard = co_await connection->lock().lock();
    std::function<sqlite::Expected<std::vector<neutral::row::Row>>(sqlite::Connection&)> read_op =
        [](sqlite::Connection& c) { return c.fetch("pragma foreign_keys", {}); };
    auto read = co_await blocking_on(*connection, std::move(read_op));
    if (!read) co_return std::unexpected(pragma_error(*connection, "pragma foreign_keys", std::move(read).error(), location));
    // Counted as on only for a single-column first row with a nonzero integer; an empty or
    // differently shaped result counts as off.
    bool on = !read->empty() && (*read)[0].column_count() == 1 && (*read)[0].raw(0).integer != 0;
    // An empty guard means foreign keys were already off, so restore has nothing to do.
    if (!on) co_return ForeignKeysGuard();
    std::function<sqlite::Expected<sqlite::ExecResult>(sqlite::Connection&)> off_op =
        [](sqlite::Connection& c) { return c.execute_unprepared("pragma foreign_keys = off"); };
    auto off = co_await blocking_on(*connection, std::move(off_op));
    if (!off) {
        co_return std::unexpected(pragma_error(*connection, "pragma foreign_keys = off", std::move(off).error(), location));
    }
    co_return ForeignKeysGuard(std::move(connection));
}

task::Task<Result<>> restore_foreign_keys(ForeignKeysGuard guard) {
    const auto location = std::source_location::current();
    if (!guard.connection_) co_return Result<>{};
    auto connection = guard.connection_;
    if (Slot slot = connection->slot().load(std::memory_order_acquire); slot != Slot::idle) {
        co_return std::unexpected(slot_error(slot));
    }
    auto lock = co_await connection->lock().lock();
    if (connection->health == Health::healthy && connection->ended_in_use().exchange(false, std::memory_order_acq_rel)) {
        connection->health = Health::level_ended_in_use;
    }
    // SQLite ignores the pragma inside a transaction: only a connection outside one is restored.
    if (connection->depth != 0 || connection->health != Health::healthy) co_return Result<>{};
    std::function<sqlite::Expected<sqlite::ExecResult>(sqlite::Connection&)> on_op =
        [](sqlite::Connection& c) { return c.execute_unprepared("pragma foreign_keys = on"); };
    auto on = co_await blocking_on(*connection, std::move(on_op));
    if (!on) co_return std::unexpected(pragma_error(*connection, "pragma foreign_keys = on", std::move(on).error(), location));
    // Clearing connection_ keeps the guard's destructor from flagging the connection.
    guard.connection_.reset();
    co_return Result<>{};
}

}  // namespace halvern::db::transaction
