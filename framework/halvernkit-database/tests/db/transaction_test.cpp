/*
 * Tests for transactions on a temporary SQLite database. Each test goes through a connection whose
 * diagnostics listener records every statement's SQL into a shared `Commands` log, so it can check
 * the exact BEGIN, SAVEPOINT, RELEASE, ROLLBACK and COMMIT sequence. The fixture's faults settings
 * let a test hook statements by their SQL and make them block, lose the connection or report busy.
 * Coroutine helpers hold the work of each case and are driven to completion by `testkit::run`, and
 * `count` reads how many rows of table `t` survived.
 */
#include <halvern/db/callbacks/after_commit.hpp>
#include <halvern/db/neutral/transaction.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/testkit/run.hpp>

#include <halvern/testkit/temp_database.hpp>

#include <latch>
#include <mutex>

namespace halvern::db {
namespace {

using neutral::value::Value;

// What the connection's listeners saw, in order.
struct Commands {
    // Guards `sql`, since the listener may push from whichever thread runs a statement while the
    // test reads.
    std::mutex mutex;
    std::vector<std::string> sql;
    // Returns everything recorded so far and leaves the log empty, so each call sees only the
    // statements sent since the previous call.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(sql, {});
    }
};

using Log = std::shared_ptr<std::vector<std::string>>;

// After-commit work that only appends `name` to the shared log, so a test can read the order in
// which callbacks ran.
task::Task<Result<>> note(Log log, std::string name) {
    log->push_back(std::move(name));
    co_return Result<>{};
}

class Transactions : public testkit::TempDatabase {
protected:
    // Builds the manager with fault injection and records statements from then on; the table is
    // created before the log is cleared, so tests start with an empty log and no CREATE in it.
    void SetUp() override {
        TempDatabase::SetUp();
        database_ = manager(settings_with_faults());
        db_ = *database_->connection("main");
        auto commands = commands_;
        // The lambda holds its own copy of the shared pointer, so the log stays alive as long as
        // the listener does.
        db_.entry()->diagnostics().listen([commands](const query::StatementContext& context) {
            std::lock_guard lock(commands->mutex);
            commands->sql.push_back(context.sql);
        });
        testkit::run(create(db_));
        commands_->taken();
    }
    static task::Task<void> create(AnyConnection db) {
        auto made = co_await db.query("CREATE TABLE t (v TEXT)").execute_unprepared();
        EXPECT_TRUE(made);
    }

    std::shared_ptr<DatabaseManager> database_;
    AnyConnection db_ = *manager()->connection("main");
    std::shared_ptr<Commands> commands_ = std::make_shared<Commands>();
};

// Yields -1 when the query fails or returns NULL, so a failed read can't pass for a row count of
// zero.
task::Task<std::int64_t> count(AnyConnection db) {
    auto n = co_await db.query("SELECT count(*) FROM t").fetch_scalar<std::int64_t>();
    co_return n && *n ? **n : -1;
}

// A level's `scope` makes a begin inside it nest; a plain second begin would be a transaction of its own.
task::Task<void> three_levels(AnyConnection db) {
    auto outer = co_await begin(db);
    auto middle = co_await outer->scope(begin(db));
    auto inner = co_await middle->scope(begin(db));
    EXPECT_TRUE(outer && middle && inner);
    EXPECT_EQ(inner->depth(), 3u);
    EXPECT_TRUE(co_await std::move(*inner).commit());
    EXPECT_TRUE(co_await std::move(*middle).commit());
    EXPECT_TRUE(co_await std::move(*outer).commit());
}

// Savepoints are numbered by nesting depth below the outer BEGIN and are released innermost first,
// before the single COMMIT.
TEST_F(Transactions, NestedLevelsAreSavepointsOnOneConnection) {
    testkit::run(three_levels(db_));
    EXPECT_EQ(commands_->taken(), (std::vector<std::string>{"BEGIN", "SAVEPOINT halvern_savepoint_1",
                                                             "SAVEPOINT halvern_savepoint_2",
                                                             "RELEASE SAVEPOINT halvern_savepoint_2",
                                                             "RELEASE SAVEPOINT halvern_savepoint_1", "COMMIT"}));
}

task::Task<Result<>> nested_work(Log log, std::string name) {
    co_return co_await callbacks::after_commit(note(log, std::move(name)));
}

// A and C are registered at the outer level, while B and D are registered inside two nested
// transactions run on the same connection.
task::Task<Result<>> outer_work(AnyConnection db, Log log) {
    if (auto a = co_await callbacks::after_commit(note(log, "A")); !a) co_return a;
    // Closures are named before `co_await`: g++ 12 destroys a capturing lambda temporary there twice.
    auto b_work = [log](const AnyTransaction&) { return nested_work(log, "B"); };
    auto b = co_await run_in_transaction(db, std::move(b_work));
    if (!b) co_return b;
    if (auto c = co_await callbacks::after_commit(note(log, "C")); !c) co_return c;
    auto d_work = [log](const AnyTransaction&) { return nested_work(log, "D"); };
    co_return co_await run_in_transaction(db, std::move(d_work));
}

TEST_F(Transactions, AfterCommitWorkRunsNestedFirstInOrder) {
    auto log = std::make_shared<std::vector<std::string>>();
    auto db = db_;
    auto done = testkit::run(run_in_transaction(db, [db, log](const AnyTransaction&) { return outer_work(db, log); }));
    EXPECT_TRUE(done);
    std::string order;
    for (const auto& name : *log) order += name;
    // Callbacks registered in the nested levels ran first, each in the order it was registered,
    // and the outer level's A and C came after them.
    EXPECT_EQ(order, "BDAC");
}

task::Task<Result<>> insert(const AnyTransaction& tx, std::string value) {
    auto done = co_await tx.query("INSERT INTO t (v) VALUES (?)").bind(Value(std::move(value))).execute();
    if (!done) co_return std::unexpected(std::move(done).error());
    co_return Result<>{};
}

// Inserts a row and registers a callback before failing, so the test can see that both the row and
// the callback are dropped with this level's savepoint.
task::Task<Result<>> failing_inner(const AnyTransaction& tx, Log log) {
    if (auto inserted = co_await insert(tx, "inner"); !inserted) co_return inserted;
    if (auto later = co_await callbacks::after_commit(note(log, "inner")); !later) co_return later;
    co_return std::unexpected(error::Error::internal("inner gives up"));
}

// The nested failure is checked and then ignored, so the outer closure still succeeds and the
// outer transaction commits.
task::Task<Result<>> outer_keeps_going(AnyConnection db, const AnyTransaction& tx, Log log) {
    if (auto inserted = co_await insert(tx, "outer"); !inserted) co_return inserted;
    if (auto later = co_await callbacks::after_commit(note(log, "outer")); !later) co_return later;
    auto inner_work = [log](const AnyTransaction& nested) { return failing_inner(nested, log); };
    auto inner = co_await run_in_transaction(db, std::move(inner_work));
    EXPECT_EQ(inner.error().to_string(), "inner gives up");
    co_return Result<>{};
}

TEST_F(Transactions, AFailedNestedClosureRollsBackOnlyItsSavepoint) {
    auto log = std::make_shared<std::vector<std::string>>();
    auto db = db_;
    EXPECT_TRUE(testkit::run(
        run_in_transaction(db, [db, log](const AnyTransaction& tx) { return outer_keeps_going(db, tx, log); })));
    // Only the outer level's callback ran; the inner one was discarded when its savepoint rolled
    // back.
    ASSERT_EQ(log->size(), 1u);
    EXPECT_EQ(log->front(), "outer");
    auto sent = commands_->taken();
    // One row remains, the outer insert, because only the inner insert was undone.
    EXPECT_EQ(testkit::run(count(db)), 1);
    EXPECT_EQ(sent.front(), "BEGIN");
    EXPECT_EQ(sent.back(), "COMMIT");
    EXPECT_NE(std::find(sent.begin(), sent.end(), "ROLLBACK TO SAVEPOINT halvern_savepoint_1"), sent.end());
}

// The insert's result is ignored on purpose: the closure fails either way, and the test expects
// that row to be rolled back.
task::Task<Result<>> fails(const AnyTransaction& tx) {
    (void)co_await insert(tx, "gone");
    co_return std::unexpected(error::Error::internal("closure failed"));
}

// The row is committed first and the after-commit callback fails afterwards, so the returned error
// must not undo the insert.
task::Task<Result<>> fails_after_commit(const AnyTransaction& tx) {
    if (auto inserted = co_await insert(tx, "kept"); !inserted) co_return inserted;
    auto failing = []() -> task::Task<Result<>> { co_return std::unexpected(error::Error::internal("listener down")); };
    co_return co_await callbacks::after_commit(failing());
}

TEST_F(Transactions, ClosuresCommitOrRollBack) {
    auto failed = testkit::run(run_in_transaction(db_, [](const AnyTransaction& tx) { return fails(tx); }));
    EXPECT_EQ(failed.error().to_string(), "closure failed");
    EXPECT_EQ(testkit::run(count(db_)), 0);
    auto committed = testkit::run(run_in_transaction(db_, [](const AnyTransaction& tx) { return fails_after_commit(tx); }));
    // The error reports the callback failure, but the count of 1 shows the commit still stood.
    EXPECT_EQ(committed.error().to_string(), "database transaction committed, but an after-commit callback failed");
    EXPECT_EQ(testkit::run(count(db_)), 1);
}

task::Task<void> level_checks(AnyConnection db) {
    auto outer = co_await begin(db);
    auto middle = co_await outer->scope(begin(db));
    auto inner = co_await middle->scope(begin(db));
    // A statement on the outer level is refused while two deeper levels are still open.
    auto outer_query = co_await outer->query("SELECT 1").fetch_all();
    EXPECT_EQ(outer_query.error().to_string(),
              "a nested transaction on this connection is still open; finish it first, and don't run work in a "
              "transaction concurrently with a nested transaction, such as in `join!`");
    // Rolling back the middle level is refused for the same reason while the inner level is open.
    auto rolled = co_await std::move(*middle).rollback();
    EXPECT_EQ(rolled.error().to_string(), outer_query.error().to_string());
    // The middle level has now ended without its rollback taking effect, so the inner level, which
    // lay inside it, refuses every statement.
    auto refused = co_await inner->query("SELECT 1").fetch_all();
    EXPECT_EQ(refused.error().to_string(),
              "a transaction level on this connection ended while the connection was still in use, so it couldn't roll "
              "back; roll this transaction back and start again");
}

TEST_F(Transactions, LevelChecksRefuseStatementsOfTheWrongLevel) { testkit::run(level_checks(db_)); }

task::Task<void> ended_level(AnyConnection db) {
    auto outer = co_await begin(db);
    auto inner = co_await outer->scope(begin(db));
    // The query is built on the inner level but only run after that level and the outer one have
    // ended.
    AnyQuery stale = inner->query("SELECT 1");
    EXPECT_TRUE(co_await std::move(*inner).commit());
    // A new level is opened at the same depth and rolled back, which shows that the stale query
    // belongs to its own level and not merely to a depth.
    auto nested = co_await outer->scope(begin(db));
    EXPECT_TRUE(co_await std::move(*nested).rollback());
    EXPECT_TRUE(co_await std::move(*outer).commit());
    auto after = co_await std::move(stale).fetch_all();
    EXPECT_EQ(after.error().to_string(), "this transaction already ended with an enclosing transaction");
}

TEST_F(Transactions, AStatementAfterItsTransactionEndedIsRefused) { testkit::run(ended_level(db_)); }

// Turns a failure into the success value, so the spawning closure still commits and the test can
// read the refusal message.
task::Task<Result<std::string>> spawned_query(AnyConnection db) {
    auto rows = co_await db.query("SELECT 1").fetch_all();
    if (!rows) co_return rows.error().to_string();
    co_return std::string("joined");
}

task::Task<Result<std::string>> spawns(AnyConnection db, const AnyTransaction& tx) {
    (void)co_await insert(tx, "x");
    // The spawned task runs outside the task that holds the transaction, so its query on the same
    // connection is refused rather than joining the transaction.
    auto outcome = co_await task::spawn(spawned_query(db)).join();
    co_return std::get<0>(outcome);
}

TEST_F(Transactions, ASpawnedTaskCantJoinTheTransaction) {
    auto db = db_;
    auto text = testkit::run(run_in_transaction(db, [db](const AnyTransaction& tx) { return spawns(db, tx); }));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "database connection `main` has a transaction open in another task, such as the one that spawned this "
              "task, and the query `SELECT 1` can't join it from here; await the work inside the transaction instead "
              "of spawning it, spawn it after the transaction, or use `task::background` to run it outside the "
              "transaction");
}

// The transaction goes out of scope without a commit, and the count of zero shows its insert was
// rolled back.
task::Task<void> dropped_open(AnyConnection db) {
    {
        auto tx = co_await begin(db);
        EXPECT_TRUE(co_await insert(*tx, "dropped"));
    }
    EXPECT_EQ(co_await count(db), 0);
}

TEST_F(Transactions, DroppingAnOpenLevelRollsItBack) { testkit::run(dropped_open(db_)); }

task::Task<Result<>> hold_statement(AnyQuery query) {
    auto done = co_await std::move(query).fetch_all();
    if (!done) co_return std::unexpected(std::move(done).error());
    co_return Result<>{};
}

// `started` tells this task that the hooked statement has reached the driver; `release` keeps the
// statement blocked there until the refusal has been checked.
task::Task<void> cancelled(AnyConnection db, std::shared_ptr<std::latch> started, std::shared_ptr<std::latch> release) {
    auto tx = co_await begin(db);
    AnyQuery stuck = tx->query("SELECT 'stuck'");
    auto handle = task::spawn(hold_statement(std::move(stuck)));
    started->wait();
    // The task is aborted while its statement is still blocked inside the driver, so the database
    // never answered it.
    handle.abort();
    auto outcome = co_await handle.join();
    EXPECT_TRUE(std::holds_alternative<task::Cancelled>(outcome));
    // After the cancelled statement, the transaction refuses every later statement.
    auto next = co_await tx->query("SELECT 1").fetch_all();
    EXPECT_TRUE(!next && next.error().to_string().starts_with("the query at ") &&
                next.error().to_string().ends_with(
                    "was canceled before the database answered, such as by a timeout, so it may or may not have run; "
                    "roll this transaction back and start again"));
    // Unblocks the hooked statement before the rollback, so the rollback doesn't wait behind it.
    release->count_down();
    EXPECT_TRUE(co_await std::move(*tx).rollback());
}

TEST_F(Transactions, AStatementCancelledMidQueryLeavesTheTransactionRefusing) {
    auto started = std::make_shared<std::latch>(1);
    auto release = std::make_shared<std::latch>(1);
    // The hook sees each statement's SQL before it runs; returning `nullopt` lets the statement
    // run normally.
    auto faults = fail_statements([started, release](std::string_view sql) -> std::optional<sqlite::DriverError> {
        if (sql == "SELECT 'stuck'") {
            started->count_down();
            release->wait();
        }
        return std::nullopt;
    });
    testkit::run(cancelled(db_, started, release));
    EXPECT_EQ(testkit::run(count(db_)), 0);
}

task::Task<void> lost_inside(AnyConnection db) {
    auto tx = co_await begin(db);
    // The hooked SELECT fails with a lost connection, which leaves the transaction's state
    // uncertain.
    auto lost = co_await tx->query("SELECT 'lose'").fetch_all();
    EXPECT_FALSE(lost);
    auto committed = co_await std::move(*tx).commit();
    EXPECT_TRUE(!committed && committed.error().to_string().starts_with(
                                  "an earlier query left this transaction's state uncertain; roll it back and start "
                                  "again. The query at "));
}

TEST_F(Transactions, ALostConnectionRefusesTheCommit) {
    auto faults = fail_statements([](std::string_view sql) -> std::optional<sqlite::DriverError> {
        if (sql == "SELECT 'lose'") return testkit::lost_connection();
        return std::nullopt;
    });
    testkit::run(lost_inside(db_));
    auto sent = commands_->taken();
    // The refused commit never reached the database: no COMMIT appears in the log.
    EXPECT_EQ(std::find(sent.begin(), sent.end(), "COMMIT"), sent.end());
}

task::Task<Result<std::vector<neutral::row::Row>>> retried(AnyConnection db) {
    co_return co_await db.query("SELECT 'flaky'").retryable().fetch_all();
}

TEST_F(Transactions, ARetryableStatementRunsOnceMoreOnFreshPools) {
    auto attempts = std::make_shared<std::atomic<int>>(0);
    auto faults = fail_statements([attempts](std::string_view sql) -> std::optional<sqlite::DriverError> {
        // Only the first attempt fails: `fetch_add` returns the old count, so it is 0 on the first
        // call and nonzero on the retry.
        if (sql == "SELECT 'flaky'" && attempts->fetch_add(1) == 0) return testkit::lost_connection();
        return std::nullopt;
    });
    auto before = db_.entry()->cells().write;
    EXPECT_TRUE(testkit::run(retried(db_)));
    EXPECT_EQ(attempts->load(), 2);
    // The write cell differs after the retry, which shows the second attempt ran on new pools and
    // not the ones that lost their connection.
    EXPECT_NE(db_.entry()->cells().write, before);
}

// The closure's first `failing` INSERTs meet a busy database; the rest run.
struct BusyAttempts {
    // Number of INSERTs that meet busy; the counter spans every attempt within one case.
    int failing;
    // The attempt limit passed to `transaction_with_attempts`.
    std::size_t attempts;
    int runs;       // closure calls expected
    bool ok;        // whether the transaction commits in the end
};

TEST_F(Transactions, AttemptsRerunABusyTransactionFromAFreshBegin) {
    // For example, {2,3,3,true} means two busy INSERTs use up runs 1 and 2, and the third run
    // commits; with {3,3,3,false} all three runs meet busy, so the error is still busy.
    for (const BusyAttempts& c : {BusyAttempts{0, 3, 1, true}, BusyAttempts{2, 3, 3, true},
                                  BusyAttempts{3, 3, 3, false}, BusyAttempts{1, 1, 1, false}}) {
        auto met = std::make_shared<std::atomic<int>>(0);
        auto faults = fail_statements([met, c](std::string_view sql) -> std::optional<sqlite::DriverError> {
            if (sql.starts_with("INSERT") && met->fetch_add(1) < c.failing) return testkit::busy(true);
            return std::nullopt;
        });
        auto runs = std::make_shared<int>(0);
        auto done = testkit::run(transaction_with_attempts(db_, c.attempts, [runs](const AnyTransaction& tx) {
            ++*runs;
            return insert(tx, "row");
        }));
        EXPECT_EQ(*runs, c.runs) << c.failing << "/" << c.attempts;
        EXPECT_EQ(done.has_value(), c.ok) << c.failing << "/" << c.attempts;
        if (!done) {
            EXPECT_TRUE(diagnostics::is_busy(done.error()));
        }
        auto sent = commands_->taken();
        // Each run began afresh with its own BEGIN, while COMMIT appears at most once, from the
        // run that succeeded.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "BEGIN"), c.runs);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "COMMIT"), c.ok ? 1 : 0);
    }
    // Only the two committing cases, {0,3} and {2,3}, left a row behind.
    EXPECT_EQ(testkit::run(count(db_)), 2);
}

TEST_F(Transactions, AttemptsDontRerunOtherFailures) {
    auto runs = std::make_shared<int>(0);
    auto failed = testkit::run(transaction_with_attempts(db_, 5, [runs](const AnyTransaction& tx) {
        ++*runs;
        return fails(tx);
    }));
    EXPECT_EQ(failed.error().to_string(), "closure failed");
    // A failure other than busy returns after a single run, even though five attempts were
    // allowed.
    EXPECT_EQ(*runs, 1);
}

task::Task<void> parent_and_child(AnyConnection db) {
    auto made = co_await db.query("CREATE TABLE parent (id INTEGER PRIMARY KEY); "
                                  "CREATE TABLE child (parent_id INTEGER REFERENCES parent (id)); "
                                  "INSERT INTO parent (id) VALUES (1); INSERT INTO child (parent_id) VALUES (1);")
                    .execute_unprepared();
    EXPECT_TRUE(made);
}

task::Task<void> delete_parent_without_foreign_keys(AnyConnection db) {
    co_await parent_and_child(db);
    // In an ordinary transaction, deleting a parent that still has a child is refused, so foreign
    // keys are enforced.
    auto checked = co_await run_in_transaction(db, [](const AnyTransaction& tx) -> task::Task<Result<>> {
        auto deleted = co_await tx.query("DELETE FROM parent").execute();
        if (!deleted) co_return std::unexpected(std::move(deleted).error());
        co_return Result<>{};
    });
    EXPECT_FALSE(checked);
    auto begun = co_await begin_without_foreign_keys(db);
    // `guard.holds()` shows that foreign keys were actually switched off for this transaction.
    EXPECT_TRUE(begun && begun->guard.holds());
    if (!begun) co_return;
    auto deleted = co_await begun->transaction.query("DELETE FROM parent").execute();
    EXPECT_TRUE(deleted) << deleted.error().to_string();
    EXPECT_TRUE(co_await std::move(begun->transaction).commit());
    EXPECT_TRUE(co_await transaction::restore_foreign_keys(std::move(begun->guard)));
    // The connection went back to the pool with foreign keys on again.
    auto on = co_await db.query("PRAGMA foreign_keys").fetch_scalar<std::int64_t>();
    // Both `value_or` calls fall back to -1, so a failed query or a NULL result can't read as on.
    EXPECT_EQ(on.value_or(std::nullopt).value_or(-1), 1);
}

TEST_F(Transactions, ForeignKeysAreOffOnlyForTheTransactionThatAskedForIt) {
    testkit::run(delete_parent_without_foreign_keys(db_));
}

}  // namespace
}  // namespace halvern::db
