/*
 * Builds the `FeatureApp` fixture: a SQLite connection "main" over a file in a temp directory,
 * registered in the test app. A before-statement hook hands each statement's text to the shared
 * fault set. The constructor creates the feature table unless told not to. `sql` opens the same
 * file through its own raw sqlite3 connection, so tests can read or change rows outside the store.
 */
#include "support/feature_app.hpp"

#include <halvern/config/database.hpp>
#include <halvern/db/backend.hpp>
#include <halvern/db/connection.hpp>
#include <halvern/feature/store/database.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace halvern::feature::fakes {

namespace {

task::Task<Result<>> make_table(std::shared_ptr<db::DatabaseManager> databases, std::string table) {
    auto connection = databases->connection("main");
    // A missing "main" connection is passed back as the error; otherwise the table is created on
    // its schema.
    if (!connection) co_return std::unexpected(std::move(connection).error());
    co_return co_await store::create_table(connection->schema(), table);
}

}  // namespace

FeatureApp::FeatureApp(bool make, std::string table_name) : table(std::move(table_name)) {
    auto ready = std::make_shared<config::database::SqliteConnectOptions>();
    ready->options.filename = file.string();
    // Captures a copy of the `faults` pointer, so each statement goes through the same
    // `StatementFaults` object that `fail_statements` later fills.
    ready->options.before_statement = [faults = faults](std::string_view text) { return (*faults)(text); };
    config::database::Database database;
    database.default_ = "main";
    database.connection("main", config::database::Connection(config::database::ConnectOptions{
                                    config::database::ConnectOptions::Sqlite{std::move(ready)}}));
    databases = db::DatabaseManager::make(dir.path(), database);
    app.insert(databases);
    if (make) {
        // A failure here is only recorded; construction still finishes, and later store calls will
        // see the missing table.
        auto made = run(make_table(databases, table));
        EXPECT_TRUE(made) << made.error().to_string();
    }
}

std::unique_ptr<store::FlagStore> FeatureApp::database_store() const {
    // Each call makes a new store over the same manager, table and connection name.
    return std::make_unique<store::DatabaseStore>(databases, table, std::string("main"));
}

std::vector<std::string> FeatureApp::sql(const std::string& query) const {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Waits up to 5 seconds for a lock held by another connection instead of failing straight away
    // as busy.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    std::vector<std::string> rows;
    EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << query << ": " << sqlite3_errmsg(db);
    // `statement` stays null if prepare failed (already reported), so the loop is skipped. A NULL
    // column reads as "NULL".
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            if (column > 0) row += "|";
            const unsigned char* text = sqlite3_column_text(statement, column);
            row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
        }
        rows.push_back(std::move(row));
    }
    // Runs even after a failed prepare, where `statement` is null, which `sqlite3_finalize`
    // accepts.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

}  // namespace halvern::feature::fakes
