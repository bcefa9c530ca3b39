#pragma once

// The SQLite file the database benches read: a `posts` table of numbered rows in WAL mode, and a
// manager with one configured connection "main" on it.

#include <halvern/config/database.hpp>
#include <halvern/db/manager.hpp>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace bench {

/// Creates `path` with `rows` posts titled "post number {i}", then runs `extra_sql`.
inline std::filesystem::path make_posts_file(std::filesystem::path path, int rows, std::string_view extra_sql = {}) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
    std::string sql = "PRAGMA journal_mode = WAL; CREATE TABLE posts (id INTEGER PRIMARY KEY, title TEXT NOT NULL); BEGIN;";
    for (int i = 1; i <= rows; ++i) sql += "INSERT INTO posts (title) VALUES ('post number " + std::to_string(i) + "');";
    sql += "COMMIT;";
    sql += extra_sql;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_close(db);
    return path;
}

/// The baseline of a point-select bench: per iteration, `queries` runs of `sql` (one bound key from
/// `key_of`, the row's id and title) straight through sqlite3 on `file`, the title copied out as
/// the framework's row decoding does.
inline void raw_point_selects(benchmark::State& state, const std::filesystem::path& file, const char* sql, int queries,
                              std::int64_t (*key_of)(int)) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::abort();
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) std::abort();
    for (auto _ : state) {
        for (int i = 0; i < queries; ++i) {
            sqlite3_bind_int64(statement, 1, key_of(i));
            if (sqlite3_step(statement) != SQLITE_ROW) std::abort();
            std::string title(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                              static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)));
            benchmark::DoNotOptimize(sqlite3_column_int64(statement, 0));
            benchmark::DoNotOptimize(title.data());
            sqlite3_reset(statement);
        }
    }
    state.SetItemsProcessed(state.iterations() * queries);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

/// A manager whose default connection "main" opens `file` with at most `connections` connections.
inline std::shared_ptr<halvern::db::DatabaseManager> sqlite_manager(const std::filesystem::path& file,
                                                                   std::uint32_t connections) {
    auto settings = halvern::config::database::Connection::url("sqlite://" + file.string());
    settings.max_connections = connections;
    halvern::config::database::Database database;
    database.default_ = "main";
    database.connection("main", std::move(settings));
    return halvern::db::DatabaseManager::make(file.parent_path(), database);
}

}  // namespace bench
