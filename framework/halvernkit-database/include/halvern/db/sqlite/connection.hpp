#pragma once

#include <halvern/db/neutral/row.hpp>
#include <halvern/db/sqlite/driver_error.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace halvern::db::sqlite {

/// A BLOB argument.
struct Blob {
    std::vector<std::uint8_t> bytes;
};
/// One encoded argument as SQLite receives it: NULL, INTEGER, REAL, TEXT or BLOB.
using Argument = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;
using Arguments = std::vector<Argument>;

/// What an executed statement reports.
struct ExecResult {
    std::uint64_t rows_affected = 0;
    std::int64_t last_insert_id = 0;
};
/// Rows returned by a statement (at most the limit asked for) and whether it changed rows.
struct Returned {
    std::vector<neutral::row::Row> rows;
    bool changed = false;
};

/// SQLite's limit on the parameters of one statement.
inline constexpr std::size_t kMaxParameters = 32766;

/// Called before each statement a connection runs, on the thread that runs it, with the SQL text:
/// an error it returns is that statement's failure instead of running it, and it may block to hold
/// the statement in flight. Test databases set it for failures a real file can't show on demand.
using StatementHook = std::function<std::optional<DriverError>(std::string_view sql)>;

/// SQLite's `synchronous` setting: when a commit waits for the disk.
enum class Synchronous : std::uint8_t { off, normal, full, extra };

/// How to open a database file.
struct OpenOptions {
    std::string filename;  ///< a path, or ":memory:"
    bool read_only = false;
    bool create = true;
    std::chrono::milliseconds busy_timeout{5000};
    bool foreign_keys = true;
    bool wal = true;  ///< WAL journal mode for file databases
    /// When commits reach the disk. Unset: `normal` for a file in WAL mode, where a commit is
    /// appended to the log without a sync of its own and the log is synced at each checkpoint, so
    /// a crash of the process loses nothing and a power loss may lose the last commits but never
    /// corrupts the file; SQLite's own default (`full`, a sync per commit) in any other mode.
    std::optional<Synchronous> synchronous;
    std::size_t statement_cache = 128;
    StatementHook before_statement;  ///< none unless a test sets one
};

template <class T>
using Expected = std::expected<T, DriverError>;

/// One open SQLite connection with its prepared-statement cache. Blocking: every call waits for
/// SQLite, so the framework makes them on the blocking pool, or on a `Budget`. Used by one thread
/// at a time (its owner hands it between threads); only `interrupt` may be called from another
/// thread.
class Connection {
public:
    /// While it lives, the connection's calls run on a budget of wall time, for a thread that
    /// mustn't wait long: SQLite stops a statement that runs past it (checked every thousand
    /// steps of its program), and answers busy at once where it would wait for a lock. The
    /// results are then `spent`, to be dropped, and a statement stopped so is refused at once
    /// under the next `kRunsOffBudget` budgets on this connection (a read slowed once by a busy
    /// machine comes back; one that is always slow costs a budget every so many runs). Only for
    /// statements that change nothing outside a transaction, which can run again, without a
    /// budget, as if for the first time.
    class Budget {
    public:
        Budget(Connection& connection, std::chrono::nanoseconds budget) noexcept;
        ~Budget();
        Budget(const Budget&) = delete;
        Budget& operator=(const Budget&) = delete;
        /// Whether a call ran past the budget or met a lock, so that its result is to be dropped.
        [[nodiscard]] bool spent() const noexcept { return connection_.budget_spent_; }

    private:
        Connection& connection_;
    };

    static constexpr std::uint32_t kRunsOffBudget = 100;

    /// Whether the connection can run on a budget: no statement hook (a test's faults may wait)
    /// and no queued rollback, which must run whole.
    [[nodiscard]] bool takes_budget() const noexcept { return !before_statement_ && queued_rollback_.empty(); }

    static Expected<std::unique_ptr<Connection>> open(const OpenOptions& options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Runs a prepared statement to its end.
    Expected<ExecResult> execute(std::string_view sql, const Arguments& arguments);
    /// Runs a prepared statement and keeps its first `limit` rows; stops reading after them.
    Expected<std::vector<neutral::row::Row>> fetch(std::string_view sql, const Arguments& arguments,
                                                   std::size_t limit = std::numeric_limits<std::size_t>::max());
    /// Runs a prepared statement for its first row only; stops reading after it.
    Expected<std::optional<neutral::row::Row>> fetch_first(std::string_view sql, const Arguments& arguments);
    /// Runs a statement to its end, keeping its first `limit` rows and noting whether it changed rows.
    Expected<Returned> fetch_returning(std::string_view sql, const Arguments& arguments, std::size_t limit);
    /// Runs SQL text that may hold several statements, without binding anything.
    Expected<ExecResult> execute_unprepared(std::string_view sql);
    /// The result column names of `sql`, prepared but not run.
    Expected<std::vector<std::string>> column_names(std::string_view sql);
    /// A trivial query that proves the connection answers.
    Expected<void> ping();
    /// Asks a running statement to stop soon. Any thread.
    void interrupt() noexcept;
    /// Whether SQLite is outside any transaction on this connection.
    bool autocommit() const noexcept;

    /// A rollback queued by a transaction dropped while open, run before the connection's next use.
    void queue_rollback(std::string sql) { queued_rollback_ = std::move(sql); }
    sqlite3* native() const noexcept { return db_; }
    std::size_t cached_statements() const noexcept { return cache_.size(); }

private:
    struct Cached {
        sqlite3_stmt* statement = nullptr;
        std::shared_ptr<const neutral::row::Columns> columns;
        std::list<const std::string*>::iterator position;  // in `order_`
        std::uint32_t runs_off_budget = 0;  // refused under this many more budgets after one it ran past
    };

    Connection(sqlite3* db, std::size_t cache_capacity, StatementHook before_statement) noexcept
        : db_(db), cache_capacity_(cache_capacity), before_statement_(std::move(before_statement)) {}
    Expected<void> run_hook(std::string_view sql) const;
    Expected<Cached*> prepare(std::string_view sql, const Arguments& arguments);
    Expected<void> run_queued_rollback();
    DriverError last_error(int code) const;

    sqlite3* db_;
    std::size_t cache_capacity_;
    StatementHook before_statement_;
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, Cached, TextHash, std::equal_to<>> cache_;
    // The cache's keys, least recently used first; a hit moves its key to the back.
    std::list<const std::string*> order_;
    std::string queued_rollback_;
    std::chrono::milliseconds busy_timeout_{0};
    // The running budget, if any: its end, whether it was spent, and the statement it runs.
    bool on_budget_ = false;
    bool budget_spent_ = false;
    std::chrono::steady_clock::time_point budget_end_;
    Cached* budget_statement_ = nullptr;
    static int on_budget_progress(void* connection) noexcept;
    static int on_budget_busy(void* connection, int tries) noexcept;
};

}  // namespace halvern::db::sqlite
