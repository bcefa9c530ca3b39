/*
 * Holds diagnostic callbacks (listeners, statement checks and begin checks) in copy-on-write
 * lists, and builds and classifies database errors. Registering copies a list, appends and
 * publishes the new vector under a mutex. Readers skip the lock when nothing was ever added, and
 * otherwise take a shared snapshot so callbacks run without the lock. check_statement, check_begin
 * and dispatch_event run the manager's callbacks before the entry's own. The error helpers find
 * the driver error in an error chain to tell busy, unique-violation and lost-connection failures
 * apart, and add an explanation to busy errors.
 */
#include <halvern/db/diagnostics.hpp>

#include <halvern/db/backend/dialect.hpp>
#include <halvern/db/callbacks/current.hpp>
#include <halvern/db/connection_entry.hpp>

#include <fmt/format.h>

#include <array>

namespace halvern::db::diagnostics {

namespace {

// Calls `f` on every callback of the manager's snapshot, then of the entry's own, in order,
// until it answers false.
template <class T, class F>
void each(const DiagnosticsRegistry::Snapshot<T>& manager, const DiagnosticsRegistry::Snapshot<T>& own, F f) {
    for (const auto* list : {&manager, &own}) {
        if (!*list) continue;
        for (const auto& item : **list) {
            if (!f(*item)) return;
        }
    }
}

// Searched as substrings of a database-kind driver message by reports_lost_connection.
constexpr std::array<std::string_view, 14> kLostPhrases = {
    "read-only option so it cannot execute this statement",
    "server is shutting down",
    "vtgate connection error: no healthy endpoints",
    "primary is not serving, there may be a reparent operation in progress",
    "current keyspace is being resharded",
    "no healthy tablet available",
    "transaction pool connection limit exceeded",
    "no primary available for branch",
    "no replica available for branch",
    "no running members available for branch",
    "failed to connect to upstream",
    "failed to send startup message",
    "failed to read startup message",
    "canceling statement due to conflict with recovery",
};

}  // namespace

template <class T>
void DiagnosticsRegistry::append(List<T>& list, T callback) {
    std::lock_guard lock(mutex_);
    // The whole vector is copied on each append, so snapshots already handed out never change
    // under their readers.
    auto items = list.items ? std::make_shared<std::vector<std::shared_ptr<const T>>>(*list.items)
                            : std::make_shared<std::vector<std::shared_ptr<const T>>>();
    items->push_back(std::make_shared<const T>(std::move(callback)));
    list.items = std::move(items);
    // Set after publishing, so a reader that still sees false simply returns no snapshot.
    list.any.store(true, std::memory_order_release);
}

template <class T>
DiagnosticsRegistry::Snapshot<T> DiagnosticsRegistry::snapshot(const List<T>& list) const {
    // Lock-free path for lists that never had a callback.
    if (!list.any.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard lock(mutex_);
    return list.items;
}

void DiagnosticsRegistry::listen(Listener listener) { append(listeners_, std::move(listener)); }
void DiagnosticsRegistry::check_statements(StatementCheck check) { append(statement_checks_, std::move(check)); }
void DiagnosticsRegistry::check_begins(BeginCheck check) { append(begin_checks_, std::move(check)); }

DiagnosticsRegistry::Snapshot<Listener> DiagnosticsRegistry::listeners() const { return snapshot(listeners_); }
DiagnosticsRegistry::Snapshot<StatementCheck> DiagnosticsRegistry::statement_checks() const {
    return snapshot(statement_checks_);
}
DiagnosticsRegistry::Snapshot<BeginCheck> DiagnosticsRegistry::begin_checks() const { return snapshot(begin_checks_); }

void format_debug(std::string& out, const QueryError& error) {
    out += "QueryError { driver: ";
    sqlite::format_debug(out, error.driver);
    // The {:?} format prints connection name and SQL quoted and escaped.
    out += fmt::format(", connection: {:?}, sql: {:?} }}", error.statement.connection_name, error.statement.sql);
}

std::string QueryError::text() const {
    // Database-kind errors show the driver's raw message; other kinds use the driver's text().
    std::string message = driver.kind == sqlite::DriverError::Kind::database ? driver.message : driver.text();
    return fmt::format("{} (Connection: {}, Driver: {}, SQL: {})", message, statement.connection_name,
                       backend::debug_name(static_cast<backend::Dialect>(statement.dialect)), statement.sql);
}

error::Error query_error(const query::StatementContext& context, sqlite::DriverError driver) {
    auto error = error::Error::make(QueryError{std::move(driver), context}).mark_sources_in_message();
    return locate(context, std::move(error));
}

error::Error locate(const query::StatementContext& context, error::Error error) {
    if (context.location) error.at(*context.location);
    return error;
}

error::Error statement_error(const query::StatementContext& context, sqlite::DriverError driver) {
    // An active callback scope means this task has a transaction open, so a plain statement runs
    // beside it; this function never picks in_transaction.
    BusyContext where = callbacks::current_scope() ? BusyContext::beside_transaction : BusyContext::no_transaction;
    return explain_sqlite_busy(query_error(context, std::move(driver)), where);
}

const sqlite::DriverError* driver_error_of(const error::Error& error) noexcept {
    // The error's own cause is checked first, then its source chain; the first query or driver
    // error found wins.
    if (const auto* query = error.cause().as<QueryError>()) return &query->driver;
    if (const auto* driver = error.cause().as<sqlite::DriverError>()) return driver;
    // A framework error kept as the cause of another (such as an acquire's message around it).
    for (const error::DynError* source = error.cause().source(); source != nullptr; source = source->source()) {
        if (const auto* query = source->as<QueryError>()) return &query->driver;
        if (const auto* driver = source->as<sqlite::DriverError>()) return driver;
    }
    return nullptr;
}

bool is_busy(const error::Error& error) noexcept {
    const sqlite::DriverError* driver = driver_error_of(error);
    if (driver == nullptr || driver->kind != sqlite::DriverError::Kind::database) return false;
    // Only the low byte of the extended code is compared: an extended code of 517 gives 517 & 0xff
    // = 5.
    int primary = driver->extended_code & 0xff;
    return primary == 5 || primary == 6;
}

error::Error explain_sqlite_busy(error::Error error, BusyContext where) {
    // Errors that aren't busy come back unchanged; past this line driver is non-null.
    if (!is_busy(error)) return error;
    const sqlite::DriverError* driver = driver_error_of(error);
    std::string_view explanation;
    // This code is tested before the context, so it gets the same explanation wherever the
    // statement ran.
    if (driver->code == "517") {
        explanation = "another connection wrote to the SQLite database after this transaction read it, so this "
                      "transaction can't write. Retry the transaction, such as with `transaction_with_attempts`";
    } else if (where == BusyContext::in_transaction) {
        explanation = "the SQLite database is locked by another connection's write, and the busy timeout passed, so "
                      "this transaction couldn't write";
    } else if (where == BusyContext::beside_transaction) {
        explanation = "the SQLite database is locked by another write. This task has a transaction open, and SQLite "
                      "allows one writer, so once that transaction has written, a write on another connection to the "
                      "same database waits for it until the busy timeout. Run the write in the transaction, or after it";
    } else {
        explanation = "the SQLite database is locked by another connection's write, and the busy timeout passed. If "
                      "this task began a transaction with `begin` and has written in it, run this query inside "
                      "`tx.scope` or through `tx`, because a query beside the transaction waits for it";
    }
    return std::move(error).context(std::string(explanation));
}

bool is_unique_violation(const error::Error& error) noexcept {
    const sqlite::DriverError* driver = driver_error_of(error);
    // SQLITE_CONSTRAINT_UNIQUE and SQLITE_CONSTRAINT_PRIMARYKEY: a primary key is a unique key.
    return driver != nullptr && driver->kind == sqlite::DriverError::Kind::database &&
           (driver->extended_code == 2067 || driver->extended_code == 1555);
}

bool reports_lost_connection(const sqlite::DriverError& error) noexcept {
    // Only database-kind errors qualify; any code starting "08", one of six listed codes, or any
    // listed phrase counts as lost.
    if (error.kind != sqlite::DriverError::Kind::database) return false;
    static constexpr std::array<std::string_view, 6> kCodes = {"25006", "25P03", "57P01", "57P02", "57P03", "57P05"};
    if (error.code.starts_with("08")) return true;
    for (std::string_view code : kCodes) {
        if (error.code == code) return true;
    }
    for (std::string_view phrase : kLostPhrases) {
        if (error.message.find(phrase) != std::string::npos) return true;
    }
    return false;
}

bool is_lost_connection(const sqlite::DriverError& error) noexcept {
    // I/O errors count as lost only for these error kinds; every other kind goes to
    // reports_lost_connection, which rejects anything that isn't database-kind.
    if (error.kind == sqlite::DriverError::Kind::io) {
        auto code = error.io_error;
        return code == std::errc::connection_reset || code == std::errc::connection_aborted ||
               code == std::errc::not_connected || code == std::errc::broken_pipe ||
               code == std::make_error_code(std::errc::no_message_available);
    }
    return reports_lost_connection(error);
}

bool is_lost_connection(const error::Error& error) noexcept {
    const sqlite::DriverError* driver = driver_error_of(error);
    return driver != nullptr && is_lost_connection(*driver);
}

bool connection_reusable(const sqlite::DriverError* error) noexcept {
    // No error means the connection stays usable. Only database-kind errors that don't report a
    // lost connection keep it; I/O and other kinds never do.
    if (error == nullptr) return true;
    return error->kind == sqlite::DriverError::Kind::database && !reports_lost_connection(*error);
}

Result<> check_statement(const ConnectionEntry& entry, const query::StatementContext& context) {
    // Starts as success, so no checks means success. Each check overwrites the result, and the
    // first failure stops the walk and is returned.
    Result<> out;
    each<StatementCheck>(entry.manager_diagnostics().statement_checks(), entry.diagnostics().statement_checks(),
                         [&](const StatementCheck& check) {
                             out = check(context);
                             return out.has_value();
                         });
    return out;
}

Result<> check_begin(const ConnectionEntry& entry, std::size_t depth) {
    Result<> out;
    each<BeginCheck>(entry.manager_diagnostics().begin_checks(), entry.diagnostics().begin_checks(),
                     [&](const BeginCheck& check) {
                         out = check(entry.name(), depth);
                         return out.has_value();
                     });
    return out;
}

void dispatch_event(const ConnectionEntry& entry, const query::StatementContext& context) {
    each<Listener>(entry.manager_diagnostics().listeners(), entry.diagnostics().listeners(),
                   [&](const Listener& listener) {
                       listener(context);
                       // Listeners always answer true, so every one runs.
                       return true;
                   });
}

}  // namespace halvern::db::diagnostics
