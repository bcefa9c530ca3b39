#include <halvern/db/neutral/query.hpp>
#include <halvern/db/sqlite/connection.hpp>
#include <halvern/task/blocking.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/testkit/run.hpp>

#include <halvern/testkit/temp_database.hpp>
#include "db/pools/pool_set.hpp"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvern::db {
namespace {

class Pools : public testkit::TempDatabase {};

struct Gauge {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
};

task::Task<void> hold_lease(AnyConnection db, std::shared_ptr<Gauge> gauge) {
    auto lease = co_await db.acquire();
    EXPECT_TRUE(lease) << lease.error().to_string();
    if (!lease) co_return;
    int held = gauge->now.fetch_add(1) + 1;
    int seen = gauge->most.load();
    while (held > seen && !gauge->most.compare_exchange_weak(seen, held)) {
    }
    // One real statement per lease, so the leases overlap as they would in use.
    auto call = [connection = &lease->connection()] { return connection->ping(); };
    co_await task::spawn_blocking(std::move(call));
    lease->mark_reusable();
    gauge->now.fetch_sub(1);
}

task::Task<void> hundred_tasks(AnyConnection db, std::shared_ptr<Gauge> gauge) {
    std::vector<task::JoinHandle<void>> handles;
    for (int i = 0; i < 100; ++i) handles.push_back(task::spawn(hold_lease(db, gauge)));
    for (auto& handle : handles) co_await handle.join();
}

TEST_F(Pools, NeverLeaseMoreThanMaxConnections) {
    auto db = *manager()->connection("main");
    auto gauge = std::make_shared<Gauge>();
    testkit::run(hundred_tasks(db, gauge));
    EXPECT_LE(gauge->most.load(), 10);
    EXPECT_GE(gauge->most.load(), 1);
}

// A new file turns to WAL on the first connection's setup; the others, opened at the same moment,
// must wait for it rather than fail as busy.
TEST_F(Pools, ConnectionsOpenedTogetherOnANewFileAllOpen) {
    constexpr int kConnections = 16;
    std::latch start(kConnections);
    std::vector<std::string> failures(kConnections);
    std::vector<std::thread> threads;
    for (int i = 0; i < kConnections; ++i) {
        threads.emplace_back([&, i] {
            sqlite::OpenOptions options;
            options.filename = (dir_ / "fresh.sqlite").string();
            start.arrive_and_wait();
            auto opened = sqlite::Connection::open(options);
            if (!opened) failures[i] = opened.error().message;
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& failure : failures) EXPECT_EQ(failure, "");
}

// The statement cache drops its least recently used statement: a hit counts as a use.
TEST_F(Pools, TheStatementCacheKeepsWhatWasUsedLast) {
    sqlite::OpenOptions options;
    options.filename = (dir_ / "cache.sqlite").string();
    options.statement_cache = 2;
    auto connection = std::move(*sqlite::Connection::open(options));
    const auto cached = [&](std::string_view sql) {
        for (sqlite3_stmt* s = sqlite3_next_stmt(connection->native(), nullptr); s != nullptr;
             s = sqlite3_next_stmt(connection->native(), s)) {
            if (std::string_view(sqlite3_sql(s)) == sql) return true;
        }
        return false;
    };
    for (const char* sql : {"SELECT 1", "SELECT 2", "SELECT 1", "SELECT 3"}) ASSERT_TRUE(connection->fetch(sql, {}));
    EXPECT_TRUE(cached("SELECT 1"));
    EXPECT_FALSE(cached("SELECT 2"));
    EXPECT_TRUE(cached("SELECT 3"));
    EXPECT_EQ(connection->cached_statements(), 2u);
}

// A temporary table lives on one connection only, so it tells connections apart.
task::Task<bool> marked(pools::Lease& lease, bool mark) {
    auto call = [connection = &lease.connection(), mark] {
        if (mark) (void)connection->execute_unprepared("CREATE TEMP TABLE marker (x)");
        auto rows = connection->fetch("SELECT count(*) FROM temp.sqlite_master WHERE name = 'marker'", {});
        return rows && rows->front().raw(0).integer == 1;
    };
    co_return co_await task::spawn_blocking(std::move(call));
}

task::Task<void> reuse(AnyConnection db) {
    {
        auto lease = co_await db.acquire();
        EXPECT_TRUE(co_await marked(*lease, true));
        lease->mark_reusable();
    }
    {
        auto lease = co_await db.acquire();
        EXPECT_TRUE(co_await marked(*lease, false));  // parked and handed on
    }
    // Not marked reusable: closed instead of pooled.
    auto lease = co_await db.acquire();
    EXPECT_FALSE(co_await marked(*lease, false));
}

TEST_F(Pools, AMarkedLeaseIsHandedToTheNextCaller) {
    auto db = *manager()->connection("main");
    testkit::run(reuse(db));
}

// A statement hands its connection on to the next one: a temporary table made by the first is
// there for the second.
task::Task<void> statements_in_turn(AnyConnection db) {
    auto made = co_await db.query("CREATE TEMP TABLE marker (x)").execute();
    EXPECT_TRUE(made) << made.error().to_string();
    auto count =
        co_await db.query("SELECT count(*) FROM temp.sqlite_master WHERE name = 'marker'").fetch_scalar<std::int64_t>();
    EXPECT_TRUE(count) << count.error().to_string();
    if (count) {
        EXPECT_EQ(*count, std::optional<std::int64_t>(1));
    }
}

TEST_F(Pools, AStatementHandsItsConnectionToTheNext) {
    auto db = *manager()->connection("main");
    testkit::run(statements_in_turn(db));
}

// The reaper hands `release_stale` the time each second. Given instants instead of the clock's, the
// test doesn't depend on how long its own steps take: the connection was parked between `before`
// and `after`, so at `before` + 999 ms it has been parked less than a second however slow the
// machine, and at `after` + 1 s a second or more.
task::Task<void> releasing_stale(AnyConnection db) {
    const auto before = pools::Clock::now();
    {
        auto lease = co_await db.acquire();
        lease->mark_reusable();
    }
    const auto after = pools::Clock::now();
    auto set = db.entry()->cells().write->built();
    auto& endpoint = set->pools().front();
    EXPECT_EQ(endpoint.limiter->parked(), 1u);
    endpoint.limiter->release_stale(before + std::chrono::milliseconds(999));
    EXPECT_EQ(endpoint.limiter->parked(), 1u);  // parked for less than a second
    endpoint.limiter->release_stale(after + std::chrono::seconds(1));
    EXPECT_EQ(endpoint.limiter->parked(), 0u);
    EXPECT_EQ(endpoint.pool->size(), 1u);  // back in the pool, still open
}

TEST_F(Pools, WhatWasParkedASecondGoesBackToThePool) {
    auto db = *manager()->connection("main");
    testkit::run(releasing_stale(db));
}

task::Task<std::string> first_acquire_error(AnyConnection db) {
    auto lease = co_await db.acquire();
    co_return lease ? std::string("acquired") : lease.error().to_string();
}

TEST_F(Pools, SettingsAreCheckedOnFirstUse) {
    struct Case {
        std::string name;
        config::database::Connection settings;
        std::string error;
    };
    auto zero = settings();
    zero.max_connections = 0;
    zero.time_precision = 7;
    auto seven = settings();
    seven.time_precision = 7;
    auto bare_host = settings();
    bare_host.write = std::vector{config::database::Endpoint::host("db1")};
    std::vector<Case> cases = {
        {"zero", zero, "database `max_connections` must be greater than zero"},
        {"seven", seven, "database `time_precision` must be 6 or less, not 7: databases keep at most microseconds"},
        {"host", bare_host, "SQLite doesn't support database host overrides"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = *manager(c.settings)->connection("main");
        EXPECT_EQ(testkit::run(first_acquire_error(db)), c.error);
        EXPECT_EQ(testkit::run(first_acquire_error(db)), c.error);  // the cell stays empty
    }
    auto mixed = settings();
    mixed.write = std::vector{config::database::Endpoint::url("postgres://db/x")};
    auto db = *manager(mixed)->connection("main");
    EXPECT_EQ(testkit::run(first_acquire_error(db)), "database endpoint for `main` doesn't use SQLite");
}

TEST_F(Pools, FilesResolveAgainstTheBasePath) {
    auto relative = config::database::Connection::url("sqlite://nested.sqlite");
    auto db = *manager(relative)->connection("main");
    EXPECT_EQ(testkit::run(first_acquire_error(db)), "acquired");
    EXPECT_TRUE(std::filesystem::exists(dir_ / "nested.sqlite"));
    auto memory = config::database::Connection::url("sqlite::memory:");
    EXPECT_EQ(testkit::run(first_acquire_error(*manager(memory)->connection("main"))), "acquired");
    EXPECT_FALSE(std::filesystem::exists(dir_ / ":memory:"));
}

task::Task<std::string> after_shutdown(std::shared_ptr<DatabaseManager> manager) {
    auto db = *manager->connection("main");
    {
        auto lease = co_await db.acquire();
        lease->mark_reusable();
    }
    co_await manager->close_pools();
    auto again = co_await db.acquire();
    co_return again ? std::string("acquired") : again.error().to_string();
}

TEST_F(Pools, ShutdownClosesEveryPool) {
    EXPECT_EQ(testkit::run(after_shutdown(manager())), "attempted to acquire a connection on a closed pool");
}

task::Task<void> single(AnyConnection db) {
    auto held = co_await db.acquire();
    EXPECT_TRUE(held);
    auto second = co_await db.acquire();
    EXPECT_FALSE(second);
    EXPECT_TRUE(second.error().to_string().starts_with(
        "couldn't acquire a connection to database `main`: a test that refreshes the database runs on one connection"));
}

TEST_F(Pools, ASingleConnectionEntryNamesTheHolder) {
    auto database = manager();
    auto settings = this->settings();
    settings.acquire_timeout = std::chrono::seconds(0);
    database->add_connection("main", settings, EntryMode{true, false, std::nullopt});
    testkit::run(single(*database->connection("main")));
}

// Statements that meet in the statement hook: each INSERT waits there for a second one to arrive
// beside it, or for `patience`, and notes the most it saw inside at once.
struct Meeting {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int most = 0;
    bool released = false;

    void meet(std::chrono::milliseconds patience, auto until) {
        std::unique_lock lock(mutex);
        most = std::max(most, ++inside);
        changed.notify_all();
        changed.wait_for(lock, patience, until);
        --inside;
    }
};

task::Task<void> insert(AnyConnection db, std::string value) {
    auto inserted = co_await db.query("INSERT INTO t (v) VALUES ('" + value + "')").execute();
    EXPECT_TRUE(inserted) << inserted.error().to_string();
}

task::Task<std::int64_t> rows_in(AnyConnection db) {
    auto rows = co_await db.query("SELECT count(*) FROM t").fetch_scalar<std::int64_t>();
    EXPECT_TRUE(rows) << rows.error().to_string();
    co_return rows && *rows ? **rows : -1;
}

task::Task<void> writes_side_by_side(AnyConnection db, std::shared_ptr<Meeting> meeting) {
    auto made = co_await db.query("CREATE TABLE t (v TEXT)").execute();
    EXPECT_TRUE(made) << made.error().to_string();
    std::vector<task::JoinHandle<void>> handles;
    for (const char* value : {"a", "b", "c"}) handles.push_back(task::spawn(insert(db, value)));
    for (auto& handle : handles) co_await handle.join();
    EXPECT_EQ(co_await rows_in(db), 3);
}

// Writes outside a transaction to one file take turns in this process: the next one starts only
// once the one before it has run, rather than all of them meeting SQLite's lock together.
TEST_F(Pools, WritesToOneFileTakeTurns) {
    auto db = *manager(settings_with_faults())->connection("main");
    auto meeting = std::make_shared<Meeting>();
    auto hook = fail_statements([meeting](std::string_view sql) -> std::optional<sqlite::DriverError> {
        if (sql.starts_with("INSERT")) meeting->meet(std::chrono::milliseconds(300), [&] { return meeting->inside > 1; });
        return std::nullopt;
    });
    testkit::run(writes_side_by_side(db, meeting));
    EXPECT_EQ(meeting->most, 1);
}

task::Task<void> write_past_a_held_turn(AnyConnection db, std::shared_ptr<Meeting> meeting) {
    auto made = co_await db.query("CREATE TABLE t (v TEXT)").execute();
    EXPECT_TRUE(made) << made.error().to_string();
    auto first = task::spawn(insert(db, "held"));
    auto entered = [meeting] {
        std::unique_lock lock(meeting->mutex);
        return meeting->changed.wait_for(lock, std::chrono::seconds(10), [&] { return meeting->inside == 1; });
    };
    auto waiting = task::spawn_blocking(std::move(entered));
    EXPECT_TRUE(co_await std::move(waiting));
    co_await insert(db, "past");
    {
        std::lock_guard lock(meeting->mutex);
        meeting->released = true;
    }
    meeting->changed.notify_all();
    co_await first.join();
    EXPECT_EQ(co_await rows_in(db), 2);
}

// A write waits for its turn no longer than the busy timeout: with none, it goes past a write
// that holds the turn but hasn't reached SQLite's lock yet, and runs.
TEST_F(Pools, AWriteWaitsForItsTurnNoLongerThanTheBusyTimeout) {
    auto db = *manager(settings_with_faults("db.sqlite", std::chrono::milliseconds(0)))->connection("main");
    auto meeting = std::make_shared<Meeting>();
    std::atomic<bool> went_past{false};
    auto hook = fail_statements([meeting, &went_past](std::string_view sql) -> std::optional<sqlite::DriverError> {
        if (sql.find("'held'") != std::string_view::npos) {
            meeting->meet(std::chrono::seconds(10), [&] { return meeting->released; });
            went_past = meeting->released;
        }
        return std::nullopt;
    });
    testkit::run(write_past_a_held_turn(db, meeting));
    EXPECT_TRUE(went_past.load());
}

// The thread that last ran the SQL function `ran_on()`, which a test adds to a connection.
std::mutex ran_on_mutex;
std::thread::id ran_on_thread;

void note_thread(sqlite3_context* context, int, sqlite3_value**) {
    {
        std::lock_guard lock(ran_on_mutex);
        ran_on_thread = std::this_thread::get_id();
    }
    sqlite3_result_int(context, 1);
}

std::thread::id last_ran_on() {
    std::lock_guard lock(ran_on_mutex);
    return ran_on_thread;
}

task::Task<void> reads_where_they_fit(AnyConnection db) {
    {
        auto lease = co_await db.acquire();
        EXPECT_TRUE(lease) << lease.error().to_string();
        if (!lease) co_return;
        sqlite3_create_function(lease->connection().native(), "ran_on", 0, SQLITE_UTF8, nullptr, &note_thread, nullptr, nullptr);
        lease->mark_reusable();
    }
    auto quick = co_await db.query("SELECT ran_on()").fetch_scalar<std::int64_t>();
    EXPECT_TRUE(quick && *quick && **quick == 1);
    EXPECT_EQ(last_ran_on(), std::this_thread::get_id());
    auto slow = co_await db.query("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
                                  "SELECT max(i) + ran_on() FROM n")
                    .fetch_scalar<std::int64_t>();
    EXPECT_TRUE(slow && *slow && **slow == 1000001);
    EXPECT_NE(last_ran_on(), std::this_thread::get_id());
}

// A read runs on its task's own thread, which saves the trip to the blocking pool and back; one
// that runs past its budget there is stopped and runs again on the pool, whole.
TEST_F(Pools, AReadRunsOnItsTasksThreadUntilItOutrunsItsBudget) {
    auto settings = this->settings();
    settings.max_connections = 1;  // the connection that has the function
    auto db = *manager(std::move(settings))->connection("main");
    testkit::run(reads_where_they_fit(db));
}

}  // namespace
}  // namespace halvern::db
