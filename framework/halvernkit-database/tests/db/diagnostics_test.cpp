/*
 * Tests the diagnostics that classify and explain database errors. It checks which SQLite codes
 * count as busy and which explanation a busy error gets, depending on where its statement ran. It
 * also checks which errors mean a lost or a reusable connection, and the texts and statuses of the
 * record errors. Two fixtures use real SQLite files. One checks that a failed statement names its
 * connection, driver, SQL and caller. The other forks a child process that holds the write lock,
 * so each busy explanation is produced by a real conflict.
 */
#include <halvern/db/backend.hpp>
#include <halvern/db/diagnostics.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/db/neutral/transaction.hpp>
#include <halvern/db/records.hpp>
#include <halvern/testkit/run.hpp>

#include <halvern/testkit/temp_database.hpp>

#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

namespace halvern::db {
namespace {

using sqlite::DriverError;

// These explanations are compared verbatim; an explained error reads as its explanation, then ":
// ", then the driver's message.
const std::string kWriteConflict =
    "another connection wrote to the SQLite database after this transaction read it, so this transaction can't "
    "write. Retry the transaction, such as with `transaction_with_attempts`";
const std::string kBusyInTransaction =
    "the SQLite database is locked by another connection's write, and the busy timeout passed, so this transaction "
    "couldn't write";
const std::string kBusyBesideTransaction =
    "the SQLite database is locked by another write. This task has a transaction open, and SQLite allows one "
    "writer, so once that transaction has written, a write on another connection to the same database waits for it "
    "until the busy timeout. Run the write in the transaction, or after it";
const std::string kBusyNoTransaction =
    "the SQLite database is locked by another connection's write, and the busy timeout passed. If this task began a "
    "transaction with `begin` and has written in it, run this query inside `tx.scope` or through `tx`, because a "
    "query beside the transaction waits for it";

// Test errors default to the message SQLite gives for a locked database, which the explained texts
// are expected to end with.
error::Error database_error(int code, std::string message = "database is locked") {
    return error::Error::make(DriverError::database(code, std::move(message)));
}

TEST(Diagnostics, BusyIsTheLowByteOfTheCode) {
    struct Case {
        int code;
        bool busy;
    };
    // Busy is judged on the code's low byte: 517 and 262 have low bytes 5 and 6 and are busy,
    // while 1555 has low byte 19 and is not.
    for (const Case& c : {Case{5, true}, Case{6, true}, Case{517, true}, Case{262, true}, Case{1555, false},
                          Case{19, false}, Case{0, false}}) {
        EXPECT_EQ(diagnostics::is_busy(database_error(c.code)), c.busy) << c.code;
    }
    // Only database driver errors are judged: a pool timeout, or an internal error with the same
    // text, is not busy.
    EXPECT_FALSE(diagnostics::is_busy(error::Error::make(DriverError::pool_timeout())));
    EXPECT_FALSE(diagnostics::is_busy(error::Error::internal("database is locked")));
}

TEST(Diagnostics, TheExplanationFollowsWhereTheStatementRan) {
    using diagnostics::BusyContext;
    struct Case {
        int code;
        BusyContext where;
        const std::string* explanation;
    };
    // Codes with low byte 5 or 6 get the explanation for their context, while 517 gets the
    // write-conflict text in all three contexts.
    for (const Case& c : {Case{5, BusyContext::in_transaction, &kBusyInTransaction},
                          Case{5, BusyContext::beside_transaction, &kBusyBesideTransaction},
                          Case{5, BusyContext::no_transaction, &kBusyNoTransaction},
                          Case{6, BusyContext::no_transaction, &kBusyNoTransaction},
                          Case{517, BusyContext::in_transaction, &kWriteConflict},
                          Case{517, BusyContext::beside_transaction, &kWriteConflict},
                          Case{517, BusyContext::no_transaction, &kWriteConflict}}) {
        auto explained = diagnostics::explain_sqlite_busy(database_error(c.code), c.where);
        EXPECT_EQ(explained.to_string(), *c.explanation + ": database is locked") << c.code;
    }
    // A non-busy error passes through unchanged and is still recognised as a unique violation.
    auto unique = diagnostics::explain_sqlite_busy(database_error(2067, "UNIQUE constraint failed: t.v"),
                                                   BusyContext::no_transaction);
    EXPECT_EQ(unique.to_string(), "UNIQUE constraint failed: t.v");
    EXPECT_TRUE(diagnostics::is_unique_violation(unique));
    // 1555 also counts as a unique violation, while 1299 with its NOT NULL text does not.
    EXPECT_TRUE(diagnostics::is_unique_violation(database_error(1555, "UNIQUE constraint failed: t.id")));
    EXPECT_FALSE(diagnostics::is_unique_violation(database_error(1299, "NOT NULL constraint failed: t.v")));
    const DriverError duplicate = DriverError::database(2067, "UNIQUE constraint failed: t.v");
    EXPECT_TRUE(diagnostics::connection_reusable(&duplicate));
}

TEST(Diagnostics, LostConnectionsByIoKindOrPhrase) {
    struct Case {
        DriverError driver;
        bool lost;
    };
    // I/O errors count as lost only for the four connection kinds here, and a timeout does not.
    // Database errors count by phrase, matched case-sensitively, so the upper-case text is not
    // lost.
    const Case cases[] = {
        {DriverError::io(std::errc::connection_reset), true},
        {DriverError::io(std::errc::connection_aborted), true},
        {DriverError::io(std::errc::not_connected), true},
        {DriverError::io(std::errc::broken_pipe), true},
        {DriverError::io(std::errc::timed_out), false},
        {DriverError::database(1, "error: server is shutting down now"), true},
        {DriverError::database(1, "error: SERVER IS SHUTTING DOWN now"), false},
        {DriverError::database(1, "no healthy tablet available"), true},
        {DriverError::pool_timeout(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(diagnostics::is_lost_connection(error::Error::make(c.driver)), c.lost) << c.driver.text();
        // Reusable exactly when the error comes from the database and isn't a lost connection, so
        // these I/O errors and the pool timeout are not reusable.
        EXPECT_EQ(diagnostics::connection_reusable(&c.driver),
                  c.driver.kind == DriverError::Kind::database && !c.lost)
            << c.driver.text();
    }
    // The phrases are only looked for in driver errors, not in internal ones.
    EXPECT_FALSE(diagnostics::is_lost_connection(error::Error::internal("connection reset")));
}

TEST(Diagnostics, RecordErrorsHaveTheirTextsAndStatuses) {
    auto missing = error::Error::make(RecordNotFound{});
    auto several = error::Error::make(MultipleRecordsFound{});
    // The not-found error maps to status 404 and the several-records error to 500.
    EXPECT_EQ(missing.to_string(), "No query results.");
    EXPECT_EQ(missing.status(), 404);
    EXPECT_EQ(several.to_string(), "several records match the query");
    EXPECT_EQ(several.status(), 500);
    EXPECT_NE(missing.to_debug_string().find("RecordNotFound"), std::string::npos);
    EXPECT_NE(several.to_debug_string().find("MultipleRecordsFound"), std::string::npos);
}

class StatementErrors : public testkit::TempDatabase {};

task::Task<void> not_null(AnyConnection db, std::source_location* ran_at) {
    auto made = co_await db.query("CREATE TABLE t (v TEXT NOT NULL)").execute_unprepared();
    EXPECT_TRUE(made);
    *ran_at = std::source_location::current();
    auto failed = co_await db.query("INSERT INTO t (v) VALUES (NULL)").execute();
    EXPECT_FALSE(failed);
    if (failed) co_return;
    const std::string expected =
        "NOT NULL constraint failed: t.v (Connection: main, Driver: SQLite, SQL: INSERT INTO t (v) VALUES (NULL))";
    EXPECT_EQ(failed.error().to_string(), expected);
    // The alternate format flag gives the same text as `to_string`.
    EXPECT_EQ(fmt::format("{:#}", failed.error()), expected);
    EXPECT_EQ(failed.error().location().value_or(std::source_location::current()).line(), ran_at->line() + 1);
    EXPECT_FALSE(diagnostics::is_busy(failed.error()));
}

TEST_F(StatementErrors, AFailedStatementNamesConnectionDriverAndSqlAtItsCaller) {
    std::source_location ran_at;
    testkit::run(not_null(*manager()->connection("main"), &ran_at));
}

// ---- a second process holding the database's write lock -------------------------------------

/// A child process with its own SQLite connection to the file, driven one command at a time
/// through pipes: 'L' begins a write and keeps the lock, 'U' commits it, 'W' writes one row and
/// commits. Each command is answered with one byte once it is done.
class LockHolder {
public:
    // After the fork, the child closes the pipe ends it doesn't use and leaves through `_exit`
    // with serve's result, so it never returns into the test.
    explicit LockHolder(const std::string& file) {
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(to_child[1]);
            close(from_child[0]);
            _exit(serve(file, to_child[0], from_child[1]));
        }
        close(to_child[0]);
        close(from_child[1]);
        commands_ = to_child[1];
        answers_ = from_child[0];
    }
    // Closing the command pipe first makes the child's read return end-of-file and its loop end;
    // waiting before closing it would hang.
    ~LockHolder() {
        close(commands_);
        int status = 0;
        waitpid(pid_, &status, 0);
        close(answers_);
    }
    /// Sends `command`; true when the child carried it out.
    bool send(char command) {
        char answer = 0;
        // Blocks until the child answers, so each command is finished before the test goes on; an
        // 'x' answer or a closed pipe gives false.
        return write(commands_, &command, 1) == 1 && read(answers_, &answer, 1) == 1 && answer == 'k';
    }

private:
    static int serve(const std::string& file, int in, int out) {
        sqlite3* db = nullptr;
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return 1;
        char command = 0;
        while (read(in, &command, 1) == 1) {
            // Any command other than 'L' or 'U' runs the plain insert, so 'W' writes one row under
            // autocommit. BEGIN IMMEDIATE takes the write lock at once and holds it until 'U'.
            const char* sql = command == 'L'   ? "BEGIN IMMEDIATE; INSERT INTO t (v) VALUES ('held');"
                              : command == 'U' ? "COMMIT;"
                                               : "INSERT INTO t (v) VALUES ('other');";
            char answer = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? 'k' : 'x';
            // Stops serving once the parent no longer reads answers.
            if (write(out, &answer, 1) != 1) break;
        }
        sqlite3_close(db);
        return 0;
    }

    pid_t pid_ = -1;
    int commands_ = -1;
    int answers_ = -1;
};

class Busy : public testkit::TempDatabase {
protected:
    // Creates the file in WAL mode with table t before any connection opens, so the child and the
    // manager see the same schema.
    void SetUp() override {
        TempDatabase::SetUp();
        file_ = (dir_ / "db.sqlite").string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE t (v TEXT)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // No busy timeout: a locked database answers at once.
    AnyConnection connection() {
        auto options = std::make_shared<config::database::SqliteConnectOptions>();
        options->options.filename = file_;
        // With a zero timeout, a write against the held lock fails at once instead of waiting.
        options->options.busy_timeout = std::chrono::milliseconds(0);
        // Kept in `database_` for the rest of the test rather than dropped when this returns.
        database_ = manager(config::database::Connection(
            config::database::ConnectOptions{config::database::ConnectOptions::Sqlite{std::move(options)}}));
        return *database_->connection("main");
    }

    std::string file_;
    std::shared_ptr<DatabaseManager> database_;
};

bool starts_with(const error::Error& error, const std::string& explanation) {
    // Requires the explanation plus the driver's locked message at the start of the text; whatever
    // follows, such as the statement context, is ignored.
    return error.to_string().starts_with(explanation + ": database is locked");
}

// Runs while the child holds the write lock, so each of the three inserts fails and must carry the
// explanation for its own context.
task::Task<void> while_locked(AnyConnection db) {
    // No transaction in the task.
    auto alone = co_await db.query("INSERT INTO t (v) VALUES ('mine')").execute();
    EXPECT_TRUE(!alone && starts_with(alone.error(), kBusyNoTransaction)) << (alone ? "ran" : alone.error().to_string());

    auto tx = co_await begin(db);
    EXPECT_TRUE(tx);
    if (!tx) co_return;
    // Inside the transaction.
    auto inside = co_await tx->query("INSERT INTO t (v) VALUES ('mine')").execute();
    EXPECT_TRUE(!inside && starts_with(inside.error(), kBusyInTransaction))
        << (inside ? "ran" : inside.error().to_string());
    // On a connection of its own while the transaction is open.
    auto beside = co_await tx->scope(db.outside_transaction().query("INSERT INTO t (v) VALUES ('mine')").execute());
    EXPECT_TRUE(!beside && starts_with(beside.error(), kBusyBesideTransaction))
        << (beside ? "ran" : beside.error().to_string());
    EXPECT_TRUE(co_await std::move(*tx).rollback());
}

// Produces a snapshot conflict: the transaction reads, the child then writes and commits, and the
// transaction's own write after that must fail with the write-conflict text.
task::Task<void> written_after_read(AnyConnection db, LockHolder* other) {
    auto tx = co_await begin(db);
    EXPECT_TRUE(tx);
    if (!tx) co_return;
    auto read = co_await tx->query("SELECT count(*) FROM t").fetch_scalar<std::int64_t>();
    EXPECT_TRUE(read);
    EXPECT_TRUE(other->send('W'));
    auto write = co_await tx->query("INSERT INTO t (v) VALUES ('mine')").execute();
    EXPECT_TRUE(!write && starts_with(write.error(), kWriteConflict)) << (write ? "ran" : write.error().to_string());
    EXPECT_TRUE(co_await std::move(*tx).rollback());
}

TEST_F(Busy, ALockHeldByAnotherProcessIsExplainedByWhereTheWriteRan) {
    LockHolder other(file_);
    AnyConnection db = connection();
    // The lock is taken before `while_locked` and released before `written_after_read`, which
    // needs the child free to write.
    ASSERT_TRUE(other.send('L'));
    testkit::run(while_locked(db));
    ASSERT_TRUE(other.send('U'));
    testkit::run(written_after_read(db, &other));
}

}  // namespace
}  // namespace halvern::db
