/*
 * Sets up a temporary SQLite database as the default connection "main" of a database manager, and
 * also gives raw sqlite3 access to the same file. Each statement on the manager's connection first
 * passes through the shared fault hook. The constructor wires the hook and the time precision into
 * the connection settings. store() makes workflow stores over that manager, and sql() opens its
 * own handle so a test can read or change rows the way another process would.
 */
#include "support/sqlite_runs.hpp"

#include <halvern/config/database.hpp>
#include <halvern/db/backend.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace halvern::workflow::testing {

SqliteRuns::SqliteRuns(std::uint8_t time_precision) {
    auto ready = std::make_shared<config::database::SqliteConnectOptions>();
    ready->options.filename = file.string();
    // The lambda holds its own copy of the shared pointer, so a hook a test installs later through
    // the same StatementFaults object still reaches this connection.
    ready->options.before_statement = [faults = faults](std::string_view text) { return (*faults)(text); };
    config::database::Connection connection(
        config::database::ConnectOptions{config::database::ConnectOptions::Sqlite{std::move(ready)}});
    connection.time_precision = time_precision;
    config::database::Database database;
    database.default_ = "main";
    database.connection("main", std::move(connection));
    // The member initializers have already run by this point, so dir and file exist. The manager
    // also gets the temp directory's path.
    databases = db::DatabaseManager::make(dir.path(), database);
}

std::shared_ptr<store::database::DatabaseStore> SqliteRuns::store(config::workflow::WorkflowDatabaseStore settings) const {
    // Any connection the caller set is overridden, since "main" is the only one the manager has.
    settings.connection = "main";
    auto made = store::database::DatabaseStore::make(databases, settings);
    // A failure is recorded on the running test without aborting it, and the caller gets a null
    // store.
    if (!made) ADD_FAILURE() << made.error().to_string();
    return made ? *made : nullptr;
}

std::vector<std::string> SqliteRuns::sql(const std::string& query) const {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Waits up to five seconds for a lock held by the framework's connection, rather than failing
    // at once with busy.
    sqlite3_busy_timeout(db, 5000);
    std::vector<std::string> rows;
    const char* next = query.c_str();
    // Walks a string of several statements. prepare_v2 compiles one statement and points rest
    // after it, so "begin; insert ...; commit;" takes three passes.
    while (next != nullptr && *next != '\0') {
        sqlite3_stmt* statement = nullptr;
        const char* rest = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, next, -1, &statement, &rest), SQLITE_OK) << next << ": " << sqlite3_errmsg(db);
        if (statement == nullptr) break;  // only blanks were left
        int step = SQLITE_DONE;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            std::string row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                if (column > 0) row += "|";
                const unsigned char* text = sqlite3_column_text(statement, column);
                row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
            }
            rows.push_back(std::move(row));
        }
        // A result other than done fails the test, but the statement is still finalized and the
        // loop moves on.
        EXPECT_EQ(step, SQLITE_DONE) << next << ": " << sqlite3_errmsg(db);
        sqlite3_finalize(statement);
        next = rest;
    }
    sqlite3_close(db);
    return rows;
}

}  // namespace halvern::workflow::testing
