#include <halvern/db/sqlite/connection.hpp>

#include <halvern/str/utf8.hpp>

#include <sqlite3.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace halvern::db::sqlite {

using neutral::row::Columns;
using neutral::row::Row;
using neutral::row::SqlValue;
using neutral::row::StorageClass;

namespace {

// Leaves a cached statement ready for its next use on every exit path.
struct StatementReset {
    // Resetting lets the cached statement start over on its next use, and clearing the bindings
    // drops pointers into argument buffers bound with SQLITE_STATIC.
    sqlite3_stmt* statement;
    ~StatementReset() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

// Copies a TEXT value and tells whether it is well-formed UTF-8, in one pass, so that reading
// it as a string later needn't pass over it again. ASCII goes eight bytes at a time.
bool copy_text(std::string& out, const char* text, std::size_t size) {
    bool valid = true;
    out.resize_and_overwrite(size, [&](char* to, std::size_t) {
        const std::string_view from(text, size);
        std::size_t at = 0;
        while (valid && at < size) {
            // If no byte in the eight-byte word has its high bit set, all eight are ASCII and are
            // copied unchecked.
            if (std::uint64_t word = 0; size - at >= 8) {
                std::memcpy(&word, text + at, sizeof word);
                if ((word & 0x8080808080808080ULL) == 0) {
                    std::memcpy(to + at, &word, sizeof word);
                    at += 8;
                    continue;
                }
            }
            const str::utf8::CodePoint c = str::utf8::decode(from, at);
            valid = c.well_formed;
            // Copies exactly the bytes decode consumed, so `at` stays aligned to sequence starts.
            std::memcpy(to + at, text + at, c.length);
            at += c.length;
        }
        // After the first ill-formed sequence the rest is copied unchecked, so the copy is
        // complete even when the result is false.
        if (at < size) std::memcpy(to + at, text + at, size - at);
        return size;
    });
    return valid;
}

SqlValue read_value(sqlite3_stmt* statement, int column) {
    SqlValue value;
    // NULL and any other type reach the default branch and leave the value default-constructed.
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        value.storage = StorageClass::integer;
        value.integer = sqlite3_column_int64(statement, column);
        break;
    case SQLITE_FLOAT:
        value.storage = StorageClass::real;
        value.real = sqlite3_column_double(statement, column);
        break;
    case SQLITE_TEXT: {
        value.storage = StorageClass::text;
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        // The text pointer is taken before the byte count, the order SQLite documents so that the
        // count measures the UTF-8 form.
        value.utf8 = copy_text(value.bytes, text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
        break;
    }
    case SQLITE_BLOB: {
        value.storage = StorageClass::blob;
        auto* blob = static_cast<const char*>(sqlite3_column_blob(statement, column));
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        // A zero-length blob can come back as a null pointer; the bytes then stay empty.
        if (blob != nullptr) value.bytes.assign(blob, size);
        break;
    }
    default: break;
    }
    return value;
}

Row read_row(sqlite3_stmt* statement, const std::shared_ptr<const Columns>& columns) {
    std::vector<SqlValue> values;
    int count = sqlite3_column_count(statement);
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) values.push_back(read_value(statement, i));
    return Row(columns, std::move(values));
}

std::shared_ptr<const Columns> columns_of(sqlite3_stmt* statement) {
    int count = sqlite3_column_count(statement);
    std::vector<std::string> names;
    std::vector<std::string> declared;
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        const char* type = sqlite3_column_decltype(statement, i);
        names.emplace_back(name != nullptr ? name : "");
        // Expressions have no declared type, and an empty string stands in for it.
        declared.emplace_back(type != nullptr ? type : "");
    }
    return Columns::make(std::move(names), std::move(declared));
}

const char* synchronous_pragma(Synchronous synchronous) {
    switch (synchronous) {
    case Synchronous::off: return "PRAGMA synchronous = OFF;";
    case Synchronous::normal: return "PRAGMA synchronous = NORMAL;";
    case Synchronous::full: return "PRAGMA synchronous = FULL;";
    case Synchronous::extra: return "PRAGMA synchronous = EXTRA;";
    }
    return "";
}

// A database file holds password hashes, remember tokens and session ids, so one this process
// creates is its owner's alone: made here with mode 0600 before SQLite opens it (an empty file is
// a new database), since SQLite would make it 0644. SQLite gives the journal and WAL files the
// database file's mode. A file that exists is left as it is; URIs and temporary databases are
// SQLite's own.
void create_private_file(const std::string& filename) {
    // In-memory, temporary and URI names are left to SQLite, since they are not plain file paths.
    if (filename.empty() || filename == ":memory:" || filename.starts_with("file:")) return;
    // O_EXCL leaves an existing file untouched and O_NOFOLLOW refuses a symlink; a failure here is
    // ignored, and SQLite's own open then reports any real problem.
    const int fd = ::open(filename.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

DriverError Connection::last_error(int code) const {
    // Prefers the handle's extended code, falling back to the given code when there is no handle
    // or the extended code is 0.
    int extended = db_ != nullptr ? sqlite3_extended_errcode(db_) : code;
    if (extended == 0) extended = code;
    const char* message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    return DriverError::database(extended, message != nullptr ? message : sqlite3_errstr(code));
}

Expected<std::unique_ptr<Connection>> Connection::open(const OpenOptions& options) {
    // NOMUTEX drops SQLite's own locking, so callers must not use one connection from two threads
    // at once.
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    flags |= options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (options.create && !options.read_only) flags |= SQLITE_OPEN_CREATE;
    bool memory = options.filename == ":memory:";
    // The file is made only when SQLite itself would be allowed to create it.
    if (options.create && !options.read_only) create_private_file(options.filename);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(options.filename.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite's message ("unable to open database file") names no file: the path is what shows
        // a wrong name, or a folder that doesn't exist (creating the file doesn't make its folder).
        int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
        const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        DriverError error = DriverError::database(code, fmt::format("{} `{}`", message, options.filename));
        // sqlite3_open_v2 can return a handle even on failure, and that handle must still be
        // closed.
        sqlite3_close_v2(db);
        return std::unexpected(std::move(error));
    }
    // Owning the handle before setup means the destructor closes it if configuration fails.
    std::unique_ptr<Connection> connection(new Connection(db, options.statement_cache, options.before_statement));
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, static_cast<int>(options.busy_timeout.count()));
    // Stored so that Budget's destructor can restore this timeout.
    connection->busy_timeout_ = options.busy_timeout;
    sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, static_cast<int>(kMaxParameters));
    std::string setup = options.foreign_keys ? "PRAGMA foreign_keys = ON;" : "PRAGMA foreign_keys = OFF;";
    const bool wal = options.wal && !memory && !options.read_only;
    if (wal) setup += "PRAGMA journal_mode = WAL;";
    if (std::optional<Synchronous> synchronous = wal ? options.synchronous.value_or(Synchronous::normal) : options.synchronous) {
        setup += synchronous_pragma(*synchronous);
    }
    auto configured = connection->execute_unprepared(setup);
    // A new file turns to WAL under an exclusive lock. Connections opened side by side (a pool
    // filling up) can find the lock held, and SQLite then answers busy at once instead of calling
    // the busy handler, which might deadlock there; so the setup is tried again within the busy
    // timeout. This runs on a blocking thread, where a short sleep is fine.
    auto deadline = std::chrono::steady_clock::now() + options.busy_timeout;
    while (!configured && configured.error().kind == DriverError::Kind::database &&
           (configured.error().extended_code & 0xff) == SQLITE_BUSY && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        configured = connection->execute_unprepared(setup);
    }
    if (!configured) return std::unexpected(std::move(configured).error());
    return connection;
}

Connection::~Connection() {
    // Cached statements are finalized before the connection is closed.
    for (auto& [sql, cached] : cache_) sqlite3_finalize(cached.statement);
    sqlite3_close_v2(db_);
}

Expected<void> Connection::run_hook(std::string_view sql) const {
    if (!before_statement_) return {};
    if (auto fault = before_statement_(sql)) return std::unexpected(std::move(*fault));
    return {};
}

Expected<void> Connection::run_queued_rollback() {
    if (queued_rollback_.empty()) return {};
    std::string sql = std::exchange(queued_rollback_, {});
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    sqlite3_free(message);
    // A failed rollback matters only if a transaction is still open; once autocommit is back there
    // is nothing left to undo.
    if (rc != SQLITE_OK && !autocommit()) return std::unexpected(last_error(rc));
    return {};
}

// Runs the hook and any queued rollback, finds or prepares the statement, checks the budget, then
// binds the arguments in that order.
Expected<Connection::Cached*> Connection::prepare(std::string_view sql, const Arguments& arguments) {
    if (auto hooked = run_hook(sql); !hooked) return std::unexpected(std::move(hooked).error());
    if (auto rolled = run_queued_rollback(); !rolled) return std::unexpected(std::move(rolled).error());
    auto found = cache_.find(sql);
    if (found != cache_.end()) {
        // A cache hit moves its entry to the back of order_, which marks it most recently used.
        order_.splice(order_.end(), order_, found->second.position);
    } else {
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &statement, nullptr);
        if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
        // SQL that holds only whitespace or comments prepares to a null statement.
        if (statement == nullptr) return std::unexpected(DriverError::database(SQLITE_MISUSE, "empty SQL statement"));
        // At capacity the front of order_ is evicted; e.g. with capacity 2 holding A then B,
        // preparing C finalizes A.
        if (cache_.size() >= cache_capacity_ && !order_.empty()) {
            auto oldest = cache_.find(*order_.front());
            order_.pop_front();
            sqlite3_finalize(oldest->second.statement);
            cache_.erase(oldest);
        }
        found = cache_.emplace(std::string(sql), Cached{statement, columns_of(statement), {}}).first;
        // order_ stores a pointer to the cache key, and the entry keeps its own position in order_
        // so that a hit can move it in constant time.
        found->second.position = order_.insert(order_.end(), &found->first);
    }
    if (on_budget_) {
        // A statement that recently overran its budget is refused without running until its count
        // runs out, and the budget is marked spent.
        if (found->second.runs_off_budget > 0) {
            --found->second.runs_off_budget;
            budget_spent_ = true;
            return std::unexpected(DriverError::database(SQLITE_INTERRUPT, "the statement ran past its budget lately"));
        }
        // Remembers the running statement so the progress handler can flag it if time runs out.
        budget_statement_ = &found->second;
    }
    sqlite3_stmt* statement = found->second.statement;
    int expected = sqlite3_bind_parameter_count(statement);
    if (static_cast<std::size_t>(expected) != arguments.size()) {
        return std::unexpected(DriverError::database(
            SQLITE_RANGE, fmt::format("the statement has {} parameters but {} arguments were bound", expected,
                                      arguments.size())));
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        int index = static_cast<int>(i) + 1;
        int rc = std::visit(
            [&](const auto& value) -> int {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    return sqlite3_bind_null(statement, index);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    return sqlite3_bind_int64(statement, index, value);
                } else if constexpr (std::is_same_v<T, double>) {
                    return sqlite3_bind_double(statement, index, value);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    // SQLITE_STATIC means SQLite does not copy the buffer, so the arguments must
                    // outlive the stepping; StatementReset clears the bindings afterwards.
                    return sqlite3_bind_text64(statement, index, value.data(), value.size(), SQLITE_STATIC,
                                               SQLITE_UTF8);
                } else {
                    return sqlite3_bind_blob64(statement, index, value.bytes.data(), value.bytes.size(),
                                               SQLITE_STATIC);
                }
            },
            arguments[i]);
        if (rc != SQLITE_OK) {
            // Clears any arguments already bound before the failing one.
            sqlite3_clear_bindings(statement);
            return std::unexpected(last_error(rc));
        }
    }
    return &found->second;
}

Expected<ExecResult> Connection::execute(std::string_view sql, const Arguments& arguments) {
    auto cached = prepare(sql, arguments);
    if (!cached) return std::unexpected(std::move(cached).error());
    sqlite3_stmt* statement = (*cached)->statement;
    StatementReset reset{statement};
    int rc;
    // Rows are stepped through and thrown away, so a statement that returns rows still runs to
    // completion.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return std::unexpected(last_error(rc));
    return ExecResult{static_cast<std::uint64_t>(sqlite3_changes64(db_)), sqlite3_last_insert_rowid(db_)};
}

Expected<std::vector<Row>> Connection::fetch(std::string_view sql, const Arguments& arguments, std::size_t limit) {
    auto cached = prepare(sql, arguments);
    if (!cached) return std::unexpected(std::move(cached).error());
    sqlite3_stmt* statement = (*cached)->statement;
    StatementReset reset{statement};
    std::vector<Row> rows;
    // Stepping stops at the limit, and the reset guard drops any remaining rows.
    while (rows.size() < limit) {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(last_error(rc));
        rows.push_back(read_row(statement, (*cached)->columns));
    }
    return rows;
}

Expected<std::optional<Row>> Connection::fetch_first(std::string_view sql, const Arguments& arguments) {
    auto cached = prepare(sql, arguments);
    if (!cached) return std::unexpected(std::move(cached).error());
    sqlite3_stmt* statement = (*cached)->statement;
    StatementReset reset{statement};
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) return std::optional<Row>();
    if (rc != SQLITE_ROW) return std::unexpected(last_error(rc));
    return std::optional<Row>(read_row(statement, (*cached)->columns));
}

Expected<Returned> Connection::fetch_returning(std::string_view sql, const Arguments& arguments, std::size_t limit) {
    auto cached = prepare(sql, arguments);
    if (!cached) return std::unexpected(std::move(cached).error());
    sqlite3_stmt* statement = (*cached)->statement;
    StatementReset reset{statement};
    Returned out;
    sqlite3_int64 before = sqlite3_total_changes64(db_);
    for (;;) {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(last_error(rc));
        // Steps past the limit so the statement finishes all its changes; rows beyond the limit
        // are not kept.
        if (out.rows.size() < limit) out.rows.push_back(read_row(statement, (*cached)->columns));
    }
    // Any rise in the total change count marks the statement as having changed something.
    out.changed = sqlite3_total_changes64(db_) != before;
    return out;
}

Expected<ExecResult> Connection::execute_unprepared(std::string_view sql) {
    if (auto hooked = run_hook(sql); !hooked) return std::unexpected(std::move(hooked).error());
    if (auto rolled = run_queued_rollback(); !rolled) return std::unexpected(std::move(rolled).error());
    // The copy supplies the terminating NUL that sqlite3_exec needs.
    std::string text(sql);
    sqlite3_int64 before = sqlite3_total_changes64(db_);
    char* message = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        DriverError error = last_error(rc);
        // exec's own message replaces the handle's when it has one.
        if (message != nullptr) error.message = message;
        sqlite3_free(message);
        return std::unexpected(std::move(error));
    }
    // The difference in total changes counts rows changed by every statement in the text, not just
    // the last one.
    return ExecResult{static_cast<std::uint64_t>(sqlite3_total_changes64(db_) - before), sqlite3_last_insert_rowid(db_)};
}

Expected<std::vector<std::string>> Connection::column_names(std::string_view sql) {
    if (auto hooked = run_hook(sql); !hooked) return std::unexpected(std::move(hooked).error());
    sqlite3_stmt* statement = nullptr;
    // Prepared outside the cache and finalized at once; no queued rollback runs first.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
    std::vector<std::string> names;
    if (statement != nullptr) {
        for (int i = 0; i < sqlite3_column_count(statement); ++i) names.emplace_back(sqlite3_column_name(statement, i));
        sqlite3_finalize(statement);
    }
    return names;
}

Expected<void> Connection::ping() {
    auto rows = fetch("SELECT 1", {});
    if (!rows) return std::unexpected(std::move(rows).error());
    return {};
}

// This is the call meant for another thread: it stops whatever statement the connection is
// running.
void Connection::interrupt() noexcept { sqlite3_interrupt(db_); }

// SQLite's progress handler under a budget: a non-zero answer stops the statement with
// SQLITE_INTERRUPT.
int Connection::on_budget_progress(void* connection) noexcept {
    auto& self = *static_cast<Connection*>(connection);
    // Returning 0 lets the statement keep running until the deadline passes.
    if (std::chrono::steady_clock::now() < self.budget_end_) return 0;
    self.budget_spent_ = true;
    // The statement that ran out of time is refused on its next kRunsOffBudget runs.
    if (self.budget_statement_ != nullptr) self.budget_statement_->runs_off_budget = kRunsOffBudget;
    return 1;
}

// SQLite's busy handler under a budget: a lock held elsewhere is answered busy at once.
int Connection::on_budget_busy(void* connection, int) noexcept {
    static_cast<Connection*>(connection)->budget_spent_ = true;
    // Returning 0 makes SQLite answer SQLITE_BUSY at once instead of waiting.
    return 0;
}

Connection::Budget::Budget(Connection& connection, std::chrono::nanoseconds budget) noexcept : connection_(connection) {
    // The progress handler is called about once every 1000 virtual machine instructions.
    constexpr int kStepsPerCheck = 1000;
    connection.on_budget_ = true;
    connection.budget_spent_ = false;
    connection.budget_end_ = std::chrono::steady_clock::now() + budget;
    sqlite3_progress_handler(connection.db_, kStepsPerCheck, &Connection::on_budget_progress, &connection);
    // Installing a busy handler replaces the busy timeout, which the destructor puts back.
    sqlite3_busy_handler(connection.db_, &Connection::on_budget_busy, &connection);
}

Connection::Budget::~Budget() {
    sqlite3_progress_handler(connection_.db_, 0, nullptr, nullptr);
    // Setting the busy timeout again removes the budget's busy handler.
    sqlite3_busy_timeout(connection_.db_, static_cast<int>(connection_.busy_timeout_.count()));
    connection_.on_budget_ = false;
    connection_.budget_statement_ = nullptr;
}

// True when no transaction is open.
bool Connection::autocommit() const noexcept { return sqlite3_get_autocommit(db_) != 0; }

}  // namespace halvern::db::sqlite
