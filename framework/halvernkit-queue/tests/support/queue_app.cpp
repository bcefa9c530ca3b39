/*
 * Builds a test application whose SQLite file holds the queue's jobs tables. Its database
 * manager's connection runs the test's statement faults before each statement. The database, cache
 * and queue managers are inserted into the application in that order. sql opens its own raw SQLite
 * connection on each call, beside the framework's connections. commit settles a transaction scope
 * and runs its queued work.
 */
#include "support/queue_app.hpp"

#include <halvern/cache/cache_manager.hpp>
#include <halvern/db/backend.hpp>
#include <halvern/db/callbacks/current.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace halvern::queue::fakes {

namespace {

// The journal's migration of the queue's tables, as SQLite text.
constexpr const char* kTables[] = {
    "CREATE TABLE jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, queue VARCHAR(255) NOT NULL, payload TEXT NOT NULL, "
    "attempts INTEGER NOT NULL DEFAULT 0, reserved_at DATETIME NULL, available_at DATETIME NOT NULL, "
    "created_at DATETIME NOT NULL)",
    "CREATE INDEX jobs_queue_index ON jobs (queue)",
    "CREATE TABLE failed_jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, job_id VARCHAR(36) NOT NULL UNIQUE, "
    "connection VARCHAR(255) NOT NULL, queue VARCHAR(255) NOT NULL, payload TEXT NOT NULL, error TEXT NOT NULL, "
    "failed_at DATETIME NOT NULL)",
};

// Runs the items one after another and returns the first failure at once; items after a failure
// are not run.
task::Task<Result<>> run_work(std::vector<db::callbacks::Work> work) {
    for (db::callbacks::Work& item : work) {
        auto outcome = co_await std::move(item).run();
        if (!outcome) co_return outcome;
    }
    co_return Result<>{};
}

}  // namespace

QueueApp::QueueApp(config::queue::Queue queue, std::string environment, const std::function<void(config::Config&)>& adjust)
    : app([&] {
          config::Config settings;
          settings.queue = std::move(queue);
          settings.app.environment = config::app::Environment::named(environment);
          if (adjust) adjust(settings);
          return settings;
      }()) {
    // Creates the tables through raw SQLite before any framework connection to the file exists.
    for (const char* statement : kTables) sql(statement);
    auto ready = std::make_shared<config::database::SqliteConnectOptions>();
    ready->options.filename = file.string();
    // Copies the shared_ptr, so the hook keeps faults alive and sees hooks set later through
    // fail_statements.
    ready->options.before_statement = [faults = faults](std::string_view text) { return (*faults)(text); };
    config::database::Database database;
    database.default_ = "main";
    database.connection("main", config::database::Connection(
                                    config::database::ConnectOptions{config::database::ConnectOptions::Sqlite{std::move(ready)}}));
    databases = db::DatabaseManager::make(dir.path(), database);
    app.insert(databases);
    app.insert(std::make_shared<cache::CacheManager>(app.config().cache, cache::drivers::CacheDrivers{}, app.services().handle()));
    // The last flag is true only when the environment is exactly "testing".
    manager = std::make_shared<QueueManager>(app.config().queue, QueueDrivers{}, app.services().handle(),
                                             environment == "testing");
    app.insert(manager);
}

Result<> QueueApp::commit(const std::shared_ptr<db::callbacks::Scope>& scope) const {
    return run(run_work(db::callbacks::Scope::settle(scope)));
}

std::vector<std::string> QueueApp::sql(std::string query) const {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Waits up to 5000 ms for locks held by the framework's connection instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    std::vector<std::string> rows;
    EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr), SQLITE_OK) << query << ": " << sqlite3_errmsg(db);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        // Only the first column is read; SQL NULL comes back as the text "NULL".
        rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

std::int64_t QueueApp::count(const std::string& table) const {
    auto rows = sql("SELECT count(*) FROM " + table);
    // Returns -1 when the query yields no rows, for example when it fails to prepare.
    return rows.empty() ? -1 : std::stoll(rows.front());
}

std::shared_ptr<db::callbacks::Scope> open_transaction() { return db::callbacks::Scope::make(1, 0, nullptr); }

}  // namespace halvern::queue::fakes
