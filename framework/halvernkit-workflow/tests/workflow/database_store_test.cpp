/*
 * Exercises the SQLite-backed workflow store directly. It covers the check of configured table
 * names, refusal of rows it can't parse, batching of attribute reads and prune deletes, and the
 * lease rules that keep a stale holder's writes from landing. Most cases use the DatabaseStoreTest
 * fixture, whose store and raw sqlite3 access share one file. Many install a statement hook that
 * runs just before a chosen statement, either to change rows at that exact moment or to make it
 * fail. Races between processes launch the WORKFLOW_STORE_FIXTURE program twice through popen and
 * compare its output lines. The last case goes through the workflow manager and a fake queue to
 * test resumes made inside a transaction.
 */
#include <halvern/db/neutral/transaction.hpp>
#include <halvern/queue/fake.hpp>
#include <halvern/queue/manager.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/workflow/manager.hpp>
#include <halvern/workflow/resume.hpp>
#include <halvern/workflow/store/database.hpp>

#include "support/sqlite_runs.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

// The database store's own cases: table names, rows it can't read, how many statements a read
// takes, and the writes of a stale lease holder, which must land nowhere.
namespace halvern::workflow::store::database {
namespace {

using namespace std::chrono_literals;

// Turns whole seconds since the clock's epoch into a store timestamp; at_second(100) is used for
// creation and wake times.
Timestamp at_second(std::int64_t seconds) { return Timestamp(std::chrono::seconds(seconds)); }

// The driver error a hook returns to make the statement it intercepts fail.
db::sqlite::DriverError disk_error() { return db::sqlite::DriverError::database(10, "disk I/O error"); }

// Two runs of the store fixture at once, each another process on the file; their outputs.
std::array<std::string, 2> two_processes(const std::string& args) {
    std::array<std::string, 2> outputs;
    // Reads the child's whole stdout until end of file, then checks that it exited with status
    // zero. An ASSERT failure here returns only from this lambda.
    auto run = [&args](std::string& output) {
        FILE* pipe = ::popen((std::string(WORKFLOW_STORE_FIXTURE) + " " + args).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[4096];
        std::size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
        EXPECT_EQ(::pclose(pipe), 0) << args;
    };
    // One child runs on a thread while the other runs here, so both work on the file at the same
    // time.
    std::thread first([&] { run(outputs[0]); });
    run(outputs[1]);
    first.join();
    return outputs;
}

TEST(DatabaseStoreTables, NamesTheFirstBadTableName) {
    struct Case {
        const char* name;
        config::workflow::WorkflowDatabaseStore settings;
        const char* bad;  ///< none: the store is made
    };
    auto with = [](auto change) {
        config::workflow::WorkflowDatabaseStore settings;
        change(settings);
        return settings;
    };
    // A valid name is letters, digits and underscores, with at most one schema prefix. Each case
    // changes one or two tables from the defaults and expects the error to quote the offending
    // name.
    const Case cases[] = {
        {"schema and table", with([](auto& s) { s.runs_table = "flows.runs"; }), nullptr},
        {"three parts", with([](auto& s) { s.runs_table = "a.b.c"; }), "a.b.c"},
        {"a blank", with([](auto& s) { s.steps_table = "my steps"; }), "my steps"},
        {"a hyphen", with([](auto& s) { s.waits_table = "wait-list"; }), "wait-list"},
        {"an empty part", with([](auto& s) { s.resumes_table = "flows."; }), "flows."},
        {"empty", with([](auto& s) { s.attributes_table = ""; }), ""},
        {"the first of two", with([](auto& s) {
             // Both names are bad, yet the expected error quotes the steps table, so the steps
             // table is checked before the attributes table.
             s.attributes_table = "x-y";
             s.steps_table = "a.b.c";
         }),
         "a.b.c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // make accepts a null manager here, so the name check runs without any connection.
        auto made = DatabaseStore::make(nullptr, c.settings);
        if (c.bad == nullptr) {
            EXPECT_TRUE(made);
            continue;
        }
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().to_string(), fmt::format("the workflow table `{}` must be letters, digits and underscores, "
                                                        "optionally schema-qualified",
                                                        c.bad));
        // A bad table name is reported with status 500.
        EXPECT_EQ(made.error().status(), 500);
    }
}

class DatabaseStoreTest : public ::testing::Test {
protected:
    // Runs a store call to completion on the test app and unwraps it. An error is thrown with its
    // text, which ends the test with that message.
    template <class T>
    T value(task::Task<Result<T>> call) {
        Result<T> result = app_.run(std::move(call));
        if (!result) throw std::runtime_error(result.error().to_string());
        return std::move(*result);
    }
    // Returns "no error" for a success, so a call that wrongly succeeds shows up as a mismatched
    // string.
    template <class T>
    std::string error_of(task::Task<Result<T>> call) {
        Result<T> result = app_.run(std::move(call));
        return result ? "no error" : result.error().to_string();
    }

    // The random bytes are fixed, so the ++made_ counter alone keeps each id distinct. It also
    // makes later runs take later time parts.
    NewRun new_run(std::vector<std::string> tokens = {}, std::optional<std::string> key = std::nullopt) {
        const std::array<std::uint8_t, 10> random{};
        return NewRun{.id = str::random::uuid7_from(1'797'487'200'000 + ++made_, random), .workflow = "orders",
                      .input = "{\"n\":1}", .context = "{}", .connection = "database", .queue = "default",
                      .tokens = std::move(tokens), .unique_key = std::move(key), .created_at = at_second(100),
                      .wake_at = at_second(100)};
    }
    // std::get throws if create reports an existing run or a taken token instead of a new run.
    RunId created(NewRun run) { return std::get<New>(value(store_->create(std::move(run)))).id; }
    // Claims for 60 s and returns the lease token; std::get throws if the run is busy.
    std::string lease_of(RunId id) { return std::get<Claim>(value(store_->claim(id, 60s))).lease; }
    // Returns the first row of a raw query, or "no row" so an empty result still compares as a
    // string.
    std::string one(const std::string& query) {
        std::vector<std::string> rows = db_.sql(query);
        return rows.empty() ? "no row" : rows.front();
    }

    testkit::App app_;
    testing::SqliteRuns db_;
    // Members are built in declaration order, so db_ exists before its store is made here.
    std::shared_ptr<DatabaseStore> store_ = db_.store();
    std::uint64_t made_ = 0;
};

TEST_F(DatabaseStoreTest, RefusesRowsItCantRead) {
    RunId id = created(new_run());
    const std::string text = id.to_string();
    // Raw SQL writes a status the store doesn't know. A single load and a list must both refuse
    // the row rather than skip it.
    db_.sql("update workflow_runs set status = 'paused' where id = '" + text + "'");
    const std::string paused = "the workflow run `" + text + "` has an invalid status `paused`";
    EXPECT_EQ(error_of(store_->load(id)), paused);
    EXPECT_EQ(error_of(store_->list(Filter{})), paused);
    // The status is restored but the id is made unparseable, so the list now fails on the id.
    db_.sql("update workflow_runs set status = 'pending', id = 'run-1' where id = '" + text + "'");
    EXPECT_EQ(error_of(store_->list(Filter{})),
              "the workflow run ID `run-1` is invalid: invalid length: expected 32 or 36 characters, found 5");
    // There is no where clause, since the table holds only this run, so this restores the original
    // id.
    db_.sql("update workflow_runs set id = '" + text + "'");

    struct Case {
        const char* kind;
        const char* status;
        const char* error;
    };
    // Each case writes one journal row with either an unknown kind or an unknown status, and
    // expects the error to name that value.
    const Case cases[] = {{"jump", "pending", "kind `jump`"}, {"step", "done", "status `done`"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        db_.sql("delete from workflow_steps");
        db_.sql(fmt::format("insert into workflow_steps (run_id, kind, name, status, tries, started_at) "
                            "select id, '{}', 'a', '{}', 0, created_at from workflow_runs",
                            c.kind, c.status));
        EXPECT_EQ(error_of(store_->entries(id)), "the workflow run `" + text + "` has an entry with an invalid " + c.error);
    }
}

TEST_F(DatabaseStoreTest, ReadsTriesOutsideTheirRangeAsNone) {
    RunId id = created(new_run());
    // Three journal rows test how tries is read as a 32-bit count. -1 and 5000000000 fall outside
    // that range and read as 0, while 4294967295, the largest value, comes back intact.
    db_.sql("insert into workflow_steps (run_id, kind, name, status, tries, started_at) select id, 'step', 'low', "
            "'failed', -1, created_at from workflow_runs union all select id, 'step', 'high', 'failed', 5000000000, "
            "created_at from workflow_runs union all select id, 'step', 'top', 'failed', 4294967295, created_at from "
            "workflow_runs");
    std::vector<run::Entry> journal = *value(store_->entries(id));
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0].tries, 0u);
    EXPECT_EQ(journal[1].tries, 0u);
    EXPECT_EQ(journal[2].tries, 4294967295u);
}

TEST_F(DatabaseStoreTest, ReadsTheAttributesOf450RunsInThreeStatements) {
    for (int index = 0; index < 450; ++index) {
        NewRun run = new_run();
        run.attributes = {{"n", std::to_string(index)}};
        created(std::move(run));
    }
    // A shared atomic counter, so the hook's copy and the test see the same count.
    auto reads = std::make_shared<std::atomic<int>>(0);
    std::vector<StoredRun> runs;
    {
        auto scope = db_.hook([reads](std::string_view sql) -> std::optional<db::sqlite::DriverError> {
            // Only the attribute select is counted. Returning nullopt lets every statement run
            // normally.
            if (sql.starts_with("select `run_id`, `name`, `value` from `workflow_attributes`")) ++*reads;
            return std::nullopt;
        });
        // The limit is above 450 so every run is listed. The scope closes before the checks, which
        // removes the hook.
        runs = value(store_->list(Filter{.limit = 1000}));
    }
    ASSERT_EQ(runs.size(), 450u);
    EXPECT_EQ(*reads, 3);
    // Newest first: the last run created (n=449) heads the list.
    EXPECT_EQ(runs.front().attributes, (Attributes{{"n", "449"}}));
    EXPECT_EQ(runs.back().attributes, (Attributes{{"n", "0"}}));
}

TEST_F(DatabaseStoreTest, CreatesUnderAKeyItsHolderGaveUpMeanwhileAndRegistersNothingForAHeldKey) {
    RunId holder = created(new_run({}, "key"));
    NewRun refused = new_run({"never"}, "key");
    // A create under a held unique key returns the holder, and none of the refused run's tokens
    // are registered.
    EXPECT_EQ(value(store_->create(refused)), Created(Existing{holder}));
    EXPECT_EQ(one("select count(*) from workflow_waits"), "0");
    // The holder finishes between the ignored insert and the look-up of the key.
    const std::string held = holder.to_string();
    // When create looks the key up after its ignored insert, the hook first finishes the holder
    // and clears its key, so the look-up finds no row.
    auto scope = db_.hook([this, held](std::string_view sql) -> std::optional<db::sqlite::DriverError> {
        if (sql.starts_with("select `id` from `workflow_runs` where `unique_key`")) {
            db_.sql("update workflow_runs set status = 'completed', unique_key = null where id = '" + held + "'");
        }
        return std::nullopt;
    });
    NewRun second = new_run({}, "key");
    // Instead of failing, the store creates the new run under the key that is now free.
    EXPECT_EQ(value(store_->create(second)), Created(New{second.id}));
    EXPECT_EQ(one("select id from workflow_runs where unique_key = 'key'"), second.id.to_string());
}

TEST_F(DatabaseStoreTest, UndoesACreateWhoseTokenAnotherRunHoldsAndTakesOverAFinishedRunsToken) {
    RunId holder = created(new_run({"second"}));
    NewRun refused = new_run({"first", "second"});
    // One taken token refuses the whole create. The new run and the registration of its first
    // token are undone, leaving only the holder's token.
    EXPECT_EQ(value(store_->create(refused)), Created(TokenTaken{"second", holder}));
    EXPECT_EQ(one("select count(*) from workflow_runs"), "1");
    EXPECT_EQ(one("select group_concat(token) from workflow_waits"), "second");
    // A registration left behind by a run that finished is replaced.
    db_.sql("update workflow_runs set status = 'completed'");
    NewRun later = new_run({"second"});
    EXPECT_EQ(value(store_->create(later)), Created(New{later.id}));
    EXPECT_EQ(one("select run_id from workflow_waits where token = 'second'"), later.id.to_string());
}

TEST_F(DatabaseStoreTest, FindsRunsDueByTimeByALapsedLeaseAndByAnArrivedValue) {
    RunId due = created(new_run());
    NewRun later = new_run();
    later.wake_at = at_second(1000);
    RunId asleep = created(std::move(later));
    // The lapsed run is claimed for 60 s and its wake time cleared, so only the end of its lease
    // can make it due.
    RunId lapsed = created(new_run());
    lease_of(lapsed);
    db_.sql("update workflow_runs set wake_at = null where id = '" + lapsed.to_string() + "'");
    auto ids = [&] {
        std::vector<RunId> out;
        for (const StoredRun& run : value(store_->overdue(at_second(500)))) out.push_back(run.id);
        return out;
    };
    // At 500 s only the first run is due: the lease is still held, and the sleeping run wakes at
    // 1000 s.
    EXPECT_EQ(ids(), std::vector<RunId>{due});
    // Moving the app clock past the 60 s lease makes the lapsed run due even though the argument
    // to overdue stays the same, so lease expiry is judged by the app clock.
    app_.move_by(60s);
    EXPECT_EQ(ids(), (std::vector<RunId>{due, lapsed}));
    // At 1000 s the sleeping run's wake time is reached too.
    EXPECT_EQ(value(store_->overdue(at_second(1000))).size(), 3u);
    (void)asleep;
}

TEST_F(DatabaseStoreTest, TwoProcessesRacingForEachLeaseGetOneClaimEach) {
    std::set<std::string> runs;
    // 200 runs give the two children many leases to contend for.
    for (int index = 0; index < 200; ++index) runs.insert(created(new_run()).to_string());
    std::multiset<std::string> won;
    for (const std::string& output : two_processes("claim " + db_.file.string())) {
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) won.insert(line);
    }
    // Each run is claimed exactly once: there are as many lines as runs, and their distinct set
    // equals the runs.
    EXPECT_EQ(won.size(), runs.size());
    EXPECT_EQ(std::set<std::string>(won.begin(), won.end()), runs);
}

TEST_F(DatabaseStoreTest, FiftyResumesOfOneTokenFromTwoProcessesAreNumberedOneToFifty) {
    RunId id = created(new_run({"tok"}));
    // Each child delivers 25 values to the same token; across both processes the numbers must run
    // from 1 to 50 with no gap or repeat.
    two_processes("resume " + db_.file.string() + " tok 25");
    std::string expected;
    for (int number = 1; number <= 50; ++number) expected += (number > 1 ? "," : "") + std::to_string(number);
    EXPECT_EQ(one("select group_concat(number) from (select number from workflow_resumes where run_id = '" +
                  id.to_string() + "' order by number)"),
              expected);
}

// Two workers whose clocks are 61 s apart: the fast one finds the slow one's lease expired.
TEST_F(DatabaseStoreTest, AWorkerWhoseClockRunsAheadTakesOverAndTheSlowOnesWritesAreRefused) {
    RunId id = created(new_run({"tok"}));
    // The fixture's clock takes the first lease. A second app whose clock is 61 s ahead sees that
    // lease expired and claims the run.
    const std::string slow = lease_of(id);
    testkit::App fast;
    fast.move_by(61s);
    Claimed taken = *fast.run(store_->claim(id, 60s));
    ASSERT_TRUE(std::holds_alternative<Claim>(taken));
    // Every write under the old lease reports false or LeaseLost instead of an error.
    EXPECT_FALSE(value(store_->record(id, slow, run::Entry{.name = "s", .started_at = at_second(1)})));
    EXPECT_EQ(value(store_->wait(id, slow, "tok", 1)), Waited(waited::LeaseLost{}));
    EXPECT_FALSE(value(store_->extend_lease(id, slow, 60s)));
    EXPECT_FALSE(value(store_->release(id, slow, Completed{"1"}, at_second(200))));
    // The fast worker's lease is still live by the fixture's clock, so a claim there finds the run
    // busy.
    EXPECT_TRUE(std::holds_alternative<Busy>(value(store_->claim(id, 60s))));
    // Nothing the slow holder wrote landed, and its release to completed had no effect.
    EXPECT_EQ(one("select count(*) from workflow_steps"), "0");
    EXPECT_EQ(value(store_->load(id))->status, Status::running);
}

// Stored times are text that must order as time does, whatever the width of their fractions.
TEST_F(DatabaseStoreTest, ComparesLeaseTimesOfMixedFractionWidthsAsTimes) {
    struct Case {
        const char* name;
        std::chrono::nanoseconds claimed_at;  ///< after the frozen start
        std::chrono::nanoseconds busy_at;     ///< a moment before the lease ends
    };
    // In each case the check time falls before the lease end, claimed_at + 60 s, with a different
    // fraction width. For example, a claim at +0.5 s ends at +60.5 s, and +60.123456 s must still
    // be busy.
    const Case cases[] = {
        {"a half second against six digits", 500ms, 60'123'456us},
        {"a whole second against a fraction", 0ms, 59'999'999us},
        {"six digits against a half", 123'456us, 60'100ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Freezing the clock fixes both the time written into the lease and the time each later
        // claim compares against.
        app_.freeze_at(testkit::kFrozenAt + c.claimed_at);
        RunId id = created(new_run());
        lease_of(id);
        app_.freeze_at(testkit::kFrozenAt + c.busy_at);
        EXPECT_TRUE(std::holds_alternative<Busy>(value(store_->claim(id, 60s))));
        // Exactly at the lease end the run can be claimed again.
        app_.freeze_at(testkit::kFrozenAt + c.claimed_at + 60s);
        EXPECT_TRUE(std::holds_alternative<Claim>(value(store_->claim(id, 60s))));
    }
}

// Another advance takes the run over just before each write of the stale holder: the write must
// find the lease gone inside its own statement.
TEST_F(DatabaseStoreTest, AStaleHoldersWritesLandNowhereWhenTheLeaseChangesHandsJustBefore) {
    RunId id = created(new_run({"tok"}));
    const std::string text = id.to_string();
    struct Case {
        const char* name;
        // The prefix of the statement in which the write checks the lease; the hook takes the
        // lease over just before it runs.
        std::string_view statement;
        std::function<bool(DatabaseStore&, const std::string&)> write;
        const char* landed;  ///< counts what the write would have left
    };
    auto run_bool = [this](task::Task<Result<bool>> call) { return value(std::move(call)); };
    const Case cases[] = {
        {"record", "insert into `workflow_steps`",
         [&](DatabaseStore& store, const std::string& lease) {
             return run_bool(store.record(id, lease, run::Entry{.name = "charge", .started_at = at_second(1)}));
         },
         "select count(*) from workflow_steps"},
        {"wait", "insert or ignore into `workflow_waits`",
         [&](DatabaseStore& store, const std::string& lease) {
             // Any wait result other than LeaseLost counts as the write landing.
             return !std::holds_alternative<waited::LeaseLost>(value(store.wait(id, lease, "mine", 1)));
         },
         "select count(*) from workflow_waits where token = 'mine'"},
        {"set_attributes", "delete from `workflow_attributes`",
         [&](DatabaseStore& store, const std::string& lease) {
             return run_bool(store.set_attributes(id, lease, {{"tenant", "a"}}));
         },
         "select count(*) from workflow_attributes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's lease so lease_of can claim afresh.
        db_.sql("update workflow_runs set lease_token = null, leased_until = null");
        const std::string lease = lease_of(id);
        auto scope = db_.hook([this, &c, text](std::string_view sql) -> std::optional<db::sqlite::DriverError> {
            // The hook runs before the statement, so the statement itself sees lease 'other' and
            // must write nothing.
            if (sql.starts_with(c.statement)) db_.sql("update workflow_runs set lease_token = 'other' where id = '" + text + "'");
            return std::nullopt;
        });
        EXPECT_FALSE(c.write(*store_, lease));
        EXPECT_EQ(one(c.landed), "0");
    }
    // The registration stays armed for the other holder: unwait under the stale lease changes nothing.
    db_.sql("update workflow_waits set number = 1 where token = 'tok'");
    EXPECT_FALSE(value(store_->unwait(id, "stale", "tok")));
    EXPECT_EQ(one("select number from workflow_waits where token = 'tok'"), "1");
}

TEST_F(DatabaseStoreTest, NumbersAValueInsideItsInsertSoAConcurrentDeliveryNeverTakesItsNumber) {
    RunId id = created(new_run({"tok"}));
    const std::string text = id.to_string();
    // Another process delivers a value to the token just before each insert of this one.
    auto scope = db_.hook([this, text](std::string_view sql) -> std::optional<db::sqlite::DriverError> {
        // Before each insert of a resume, another row is added with the next number (count + 1).
        // The store's insert must therefore work out its number inside the same statement.
        if (sql.starts_with("insert or ignore into `workflow_resumes`")) {
            db_.sql("insert into workflow_resumes (run_id, token, number, value, created_at) select '" + text +
                    "', 'tok', count(*) + 1, '\"theirs\"', '2027-01-01 00:00:00' from workflow_resumes");
        }
        return std::nullopt;
    });
    EXPECT_EQ(value(store_->resume("tok", "\"mine\"")), Resumed(resumed::Stored{id}));
    // The other delivery took 1, so this value gets 2 instead of colliding.
    EXPECT_EQ(db_.sql("select number || '=' || value from workflow_resumes order by number"),
              (std::vector<std::string>{"1=\"theirs\"", "2=\"mine\""}));
}

TEST_F(DatabaseStoreTest, APurgedRunsDataGoesWithItsFinishEvenWhenTheNextStatementFails) {
    NewRun run = new_run();
    run.purge_data = true;
    RunId id = created(std::move(run));
    const std::string lease = lease_of(id);
    ASSERT_TRUE(value(store_->record(id, lease, run::Entry{.name = "s", .status = run::EntryStatus::completed,
                                                           .output = "5", .started_at = at_second(1)})));
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Lets statements through until the finishing status update has run, then fails every later
    // statement with a disk error.
    auto scope = db_.hook([finished](std::string_view sql) -> std::optional<db::sqlite::DriverError> {
        if (finished->load()) return disk_error();
        if (sql.starts_with("update `workflow_runs` set `status`")) finished->store(true);
        return std::nullopt;
    });
    // release reports the failure, yet the finish and the purge it carries have already been
    // stored.
    EXPECT_NE(error_of(store_->release(id, lease, Completed{"1"}, at_second(200))), "no error");
    // The status is completed, the input has been replaced by null, and the context is left as {}.
    EXPECT_EQ(one("select status || '|' || input || '|' || context from workflow_runs"), "completed|null|{}");
}

TEST_F(DatabaseStoreTest, KeepsTheOldAttributesWhenTheNewOnesFailToInsert) {
    RunId id = created(new_run());
    const std::string lease = lease_of(id);
    ASSERT_TRUE(value(store_->set_attributes(id, lease, {{"tenant", "a"}})));
    {
        auto scope = db_.hook([](std::string_view sql) -> std::optional<db::sqlite::DriverError> {
            // Fails the insert of the new attributes. Its delete of the old ones must not stay in
            // effect either.
            if (sql.starts_with("insert into `workflow_attributes`")) return disk_error();
            return std::nullopt;
        });
        EXPECT_NE(error_of(store_->set_attributes(id, lease, {{"tenant", "b"}})), "no error");
    }
    EXPECT_EQ(one("select name || '=' || value from workflow_attributes"), "tenant=a");
}

TEST_F(DatabaseStoreTest, PrunesIn200RunBatchesAndNeverARunRetriedMeanwhile) {
    created(new_run());  // makes the tables
    std::string rows = "delete from workflow_runs;";
    for (int index = 0; index < 451; ++index) {
        // The ids share a fixed prefix and end in the zero-padded index, so they sort in creation
        // order.
        const std::string id = fmt::format("0190a8c2-3f4e-7abc-8def-{:012}", index);
        // finished_at advances one second per index, e.g. index 75 finishes at 00:01:15, all well
        // before the 3600 s cutoff.
        rows += fmt::format(
            "insert into workflow_runs (id, workflow, input, context, connection, queue, status, error, created_at, "
            "finished_at, purge_data) values ('{0}', 'orders', 'null', '{{}}', 'database', 'default', 'failed', 'boom', "
            "'1970-01-01T00:01:40+00:00', '1970-01-01T00:{1:02}:{2:02}+00:00', 0);"
            "insert into workflow_steps (run_id, kind, name, status, tries, started_at) values ('{0}', 'step', 's', "
            "'failed', 1, '1970-01-01T00:01:40+00:00');"
            "insert into workflow_attributes (run_id, name, value) values ('{0}', 'n', '1');"
            "insert into workflow_resumes (run_id, token, number, value, created_at) values ('{0}', 'x', 1, '1', "
            "'1970-01-01T00:01:40+00:00');",
            id, index / 60, index % 60);
    }
    // One transaction inserts all 451 runs and their rows in one go.
    db_.sql("begin;" + rows + "commit;");
    // One run is retried between the batch's select and its delete.
    const std::string retried = one("select id from workflow_runs order by finished_at limit 1 offset 200");
    auto deletes = std::make_shared<std::atomic<int>>(0);
    auto scope = db_.hook([this, retried, deletes](std::string_view sql) -> std::optional<db::sqlite::DriverError> {
        // fetch_add returns the previous count, so the retry happens at the second delete, after
        // the second batch has already selected that run.
        if (sql.starts_with("delete from `workflow_runs`") && deletes->fetch_add(1) == 1) {
            db_.sql("update workflow_runs set status = 'pending', finished_at = null where id = '" + retried + "'");
        }
        return std::nullopt;
    });
    // Of 451 candidates, one is retried meanwhile, so 450 are pruned in three delete statements.
    EXPECT_EQ(value(store_->prune(at_second(3600))), 450u);
    EXPECT_EQ(*deletes, 3);
    EXPECT_EQ(one("select group_concat(id) from workflow_runs"), retried);
    // The retried run's rows survive in every side table, and every other run's rows are gone.
    for (const char* table : {"workflow_steps", "workflow_attributes", "workflow_resumes"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(one(std::string("select group_concat(distinct run_id) from ") + table), retried);
    }
}

// A value resumed inside an open transaction reaches the store once the transaction commits, and
// never when it rolls back; the run is woken only for a committed value.
TEST(DatabaseStoreResume, DeliversAValueResumedInsideATransactionOnlyOnceItCommits) {
    testing::SqliteRuns db;
    std::shared_ptr<DatabaseStore> store = db.store();
    testkit::App app;
    // Registers a "database" driver that hands the manager this test's store.
    drivers::Drivers drivers;
    drivers.register_driver("database", [store](container::services::Builder, drivers::StoreRequest)
                                            -> task::Task<Result<std::shared_ptr<Store>>> {
        co_return std::static_pointer_cast<Store>(store);
    });
    app.insert(std::make_shared<Manager>(app.config().workflow, std::move(drivers), app.services().handle()));
    auto queue = std::make_shared<queue::QueueManager>(app.config().queue, queue::QueueDrivers{},
                                                       app.services().handle(), false);
    app.insert(queue);
    // The fake queue records dispatches, which are counted to see whether the run was woken.
    auto fake = queue->fakes().install();
    auto dispatched = [&fake] {
        std::lock_guard lock(fake.entry()->mutex);
        return fake.entry()->recording.dispatched.size();
    };

    const RunId id = str::random::uuid7();
    // Brings the run to waiting on "tok" before anything is resumed.
    ASSERT_TRUE(app.run(store->create(NewRun{.id = id, .workflow = "orders", .input = "null", .context = "{}",
                                             .connection = "database", .queue = "default", .tokens = {"tok"},
                                             .created_at = app.now(), .wake_at = app.now()})));
    const std::string lease = std::get<Claim>(*app.run(store->claim(id, 60s))).lease;
    ASSERT_EQ(*app.run(store->wait(id, lease, "tok", 1)), Waited(waited::Waiting{}));
    ASSERT_TRUE(*app.run(store->release(id, lease, Waiting{std::nullopt}, app.now())));
    auto values = [&db] { return db.sql("select number || '=' || value from workflow_resumes"); };

    auto in_transaction = [&](int value, bool commit) {
        auto work = [&, value, commit](const db::AnyTransaction&) -> task::Task<Result<>> {
            // Inside the transaction a resume is only deferred, and no row is written yet.
            auto resuming = workflow::resume("tok", json::Value(value));
            Result<workflow::Resumed> resumed = co_await std::move(resuming);
            EXPECT_TRUE(resumed && *resumed == workflow::Resumed::deferred);
            EXPECT_TRUE(values().empty());
            // Returning an error makes run_in_transaction roll back, dropping the deferred value.
            if (!commit) co_return std::unexpected(error::Error::internal("rolled back"));
            co_return Result<>{};
        };
        return app.run(db::run_in_transaction(*db.databases->connection("main"), std::move(work)));
    };
    EXPECT_FALSE(in_transaction(1, false));
    EXPECT_TRUE(values().empty());
    EXPECT_EQ(dispatched(), 0u);
    EXPECT_TRUE(in_transaction(2, true));
    // The committed value gets number 1 and the run is dispatched once; the rolled-back value left
    // no row and no number.
    EXPECT_EQ(values(), std::vector<std::string>{"1=2"});
    EXPECT_EQ(dispatched(), 1u);
}

}  // namespace
}  // namespace halvern::workflow::store::database
