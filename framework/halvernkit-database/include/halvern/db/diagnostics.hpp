#pragma once

#include <halvern/db/query/statement_context.hpp>
#include <halvern/db/sqlite/driver_error.hpp>
#include <halvern/error/error.hpp>

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvern::db {
class ConnectionEntry;
}

namespace halvern::db::diagnostics {

using Listener = std::function<void(const query::StatementContext&)>;
using StatementCheck = std::function<Result<>(const query::StatementContext&)>;
using BeginCheck = std::function<Result<>(std::string_view connection, std::size_t depth)>;

/// Ordered callbacks told about statements: listeners after each successful statement or
/// transaction command, statement checks before each statement, begin checks before each begin.
/// Thread-safe; dispatch works on a snapshot, outside the lock.
class DiagnosticsRegistry {
public:
    /// The callbacks of one kind as they were at one moment; null while there are none.
    template <class T>
    using Snapshot = std::shared_ptr<const std::vector<std::shared_ptr<const T>>>;

    void listen(Listener listener);
    void check_statements(StatementCheck check);
    void check_begins(BeginCheck check);

    Snapshot<Listener> listeners() const;
    Snapshot<StatementCheck> statement_checks() const;
    Snapshot<BeginCheck> begin_checks() const;

private:
    // Each list is replaced, never changed in place, so a snapshot is one pointer copy; with
    // nothing registered a statement doesn't take the lock at all.
    template <class T>
    struct List {
        std::atomic<bool> any{false};
        Snapshot<T> items;  // guarded by the registry's mutex
    };
    template <class T>
    void append(List<T>& list, T callback);
    template <class T>
    Snapshot<T> snapshot(const List<T>& list) const;

    mutable std::mutex mutex_;
    List<Listener> listeners_;
    List<StatementCheck> statement_checks_;
    List<BeginCheck> begin_checks_;
};

/// What a failed statement carries: the driver's error and the statement it ran. Its text is
/// "{message} (Connection: {name}, Driver: {dialect}, SQL: {sql})", the message being the
/// database's own (another driver error's display text). It names no source: the text already
/// holds the driver's message, so the chain display shows it once.
struct QueryError {
    sqlite::DriverError driver;
    query::StatementContext statement;

    const error::DynError* source() const noexcept { return nullptr; }
    std::string text() const;
};
void format_debug(std::string& out, const QueryError& error);

/// Where a failed statement ran, which picks the busy explanation.
enum class BusyContext : std::uint8_t {
    no_transaction = 0,      ///< no after-commit scope in the task
    beside_transaction = 1,  ///< on its own connection while the task has a transaction open
    in_transaction = 2,      ///< inside the task's transaction
};

/// The driver error of a failed statement as a framework error naming the statement, at its
/// caller's location.
error::Error query_error(const query::StatementContext& context, sqlite::DriverError driver);
/// `error` with the statement's caller location.
error::Error locate(const query::StatementContext& context, error::Error error);
/// `query_error`, then `explain_sqlite_busy` by whether the task has a transaction scope.
error::Error statement_error(const query::StatementContext& context, sqlite::DriverError driver);
/// Adds the explanation of SQLite's busy or locked answer as the leading context message.
error::Error explain_sqlite_busy(error::Error error, BusyContext where);

/// The access layer's error inside `error`, if any.
const sqlite::DriverError* driver_error_of(const error::Error& error) noexcept;
/// SQLite answered busy (5) or locked (6), extended codes included.
bool is_busy(const error::Error& error) noexcept;
/// SQLite refused a row that repeats a unique or primary key.
bool is_unique_violation(const error::Error& error) noexcept;
/// The connection was lost: an I/O failure of a lost kind, or a database error reporting one.
bool is_lost_connection(const error::Error& error) noexcept;
bool is_lost_connection(const sqlite::DriverError& error) noexcept;
bool reports_lost_connection(const sqlite::DriverError& error) noexcept;
/// Whether a connection may go back to its pool after a statement that failed with `error`.
bool connection_reusable(const sqlite::DriverError* error) noexcept;

/// The dispatches: the manager's callbacks first, then the connection's.
Result<> check_statement(const ConnectionEntry& entry, const query::StatementContext& context);
Result<> check_begin(const ConnectionEntry& entry, std::size_t depth);
void dispatch_event(const ConnectionEntry& entry, const query::StatementContext& context);

}  // namespace halvern::db::diagnostics

template <>
struct fmt::formatter<halvern::db::diagnostics::QueryError> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const halvern::db::diagnostics::QueryError& error, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text(), ctx);
    }
};
