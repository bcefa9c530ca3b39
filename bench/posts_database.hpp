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

/// One reader of the raw C API, the baseline the framework's selects are measured against: its own
/// connection on `file` and the prepared point select `sql` (one bound key; the row's id and
/// title), made once and reused, as a pooled connection keeps its cached statement.
struct RawReader {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;

    RawReader(const std::filesystem::path& file, const char* sql) {
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            std::abort();
        }
        sqlite3_busy_timeout(db, 5000);  // as the pool's connections
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) std::abort();
    }
    ~RawReader() {
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    RawReader(const RawReader&) = delete;
    RawReader& operator=(const RawReader&) = delete;

    /// One select of the row `id`, its title copied out as the framework's row decoding does.
    void select(std::int64_t id) {
        sqlite3_bind_int64(statement, 1, id);
        if (sqlite3_step(statement) != SQLITE_ROW) std::abort();
        std::string title(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                          static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)));
        benchmark::DoNotOptimize(sqlite3_column_int64(statement, 0));
        benchmark::DoNotOptimize(title.data());
        sqlite3_reset(statement);
    }
};

/// Per iteration, `queries` raw selects of the keys `key_of` gives.
inline void raw_point_selects(benchmark::State& state, const std::filesystem::path& file, const char* sql, int queries,
                              std::int64_t (*key_of)(int)) {
    RawReader reader(file, sql);
    for (auto _ : state) {
        for (int i = 0; i < queries; ++i) reader.select(key_of(i));
    }
    state.SetItemsProcessed(state.iterations() * queries);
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
