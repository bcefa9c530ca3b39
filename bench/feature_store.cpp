// Reading flag values from the database flag store against the plainest code that reads the
// same rows.
//
// `values` for 20 names × 50 scopes (1,000 stored pairs) from a table of 10,000 rows, through
// `halvern::feature::store::DatabaseStore` (the query builder's select, the database layer on the
// blocking pool, the rows decoded into the map), against the same select prepared once and
// stepped with the raw sqlite3 API on the blocking pool into the same map, with the pragmas the
// framework's connections use, on the same WAL file. The memory store's `values` is printed beside
// them. Prints reads/s of each side and the database store's ratio to the raw select.

#include "ratio_reporter.hpp"

#include <halvern/clock/clock.hpp>
#include <halvern/config/config.hpp>
#include <halvern/config/database.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/feature/store/database.hpp>
#include <halvern/feature/store/memory.hpp>
#include <halvern/task/blocking.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using halvern::task::Task;
using halvern::feature::store::ValueMap;

// Reads per timed iteration. With Iterations(1), each benchmark performs exactly 200 reads.
constexpr int kReads = 200;
// 200 names × 50 scopes = 10,000 stored rows.
constexpr int kNames = 200;
constexpr int kScopes = 50;
// 20 names × 50 scopes = 1000 pairs returned by every read.
constexpr int kAskedNames = 20;

// Owns the strings and also views into them. The views feed `values`, and the strings feed the raw
// binds.
struct Asked {
    std::vector<std::string> names;
    std::vector<std::string> scopes;
    std::vector<std::string_view> name_views;
    std::vector<std::string_view> scope_views;

    Asked() {
        // Every tenth name, so the rows asked for are spread over the table.
        for (int i = 0; i < kAskedNames; ++i) names.push_back(fmt::format("flag_{:03}", i * (kNames / kAskedNames)));
        // Same format as the inserted scopes, so every asked pair exists in the table.
        for (int i = 0; i < kScopes; ++i) scopes.push_back(fmt::format("app::models::user::User:{}", i));
        // The views are built only after both vectors are complete. Adding to a vector later could
        // reallocate it and leave the views dangling.
        name_views.assign(names.begin(), names.end());
        scope_views.assign(scopes.begin(), scopes.end());
    }
};

const Asked& asked() {
    // Built once and kept for the whole program, so both the views and the SQLITE_STATIC binds
    // always point at live strings.
    static const Asked made;
    return made;
}

const std::filesystem::path& database_file() {
    // Both statics live for the whole program. The file is created on first use and shared by the
    // database store and the raw select.
    static const halvern::testkit::TempDir directory("halvern-bench-feature");
    static const std::filesystem::path file = [] {
        std::filesystem::path path = directory.path() / "features.sqlite";
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
        // WAL mode is recorded in the database file itself. UNIQUE (name, scope) gives one value
        // per pair.
        std::string sql =
            "PRAGMA journal_mode = WAL; CREATE TABLE features (name varchar(255) NOT NULL, scope varchar(255) NOT NULL, "
            "value text NOT NULL, created_at datetime NOT NULL, updated_at datetime NOT NULL, UNIQUE (name, scope)); "
            "BEGIN;";
        for (int name = 0; name < kNames; ++name) {
            for (int scope = 0; scope < kScopes; ++scope) {
                // Values alternate by scope: even scopes store `true` and odd scopes store a small
                // JSON object.
                sql += fmt::format("INSERT INTO features VALUES ('flag_{:03}', 'app::models::user::User:{}', '{}', "
                                   "'2026-12-17 06:00:00.000000', '2026-12-17 06:00:00.000000');",
                                   name, scope, scope % 2 == 0 ? "true" : "{\"variant\":\"b\"}");
            }
        }
        sql += "COMMIT;";
        // The whole script runs in one exec call. Any failure aborts rather than leaving a partial
        // table.
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
        sqlite3_close(db);
        return path;
    }();
    return file;
}

// One runtime is shared by all three benchmarks. Its two blocking threads host the database work
// of the store and of the raw select.
halvern::task::Runtime& runtime() {
    static halvern::task::Runtime shared(halvern::task::RuntimeOptions{.workers = 1, .blocking_threads = 2});
    return shared;
}

// Builds an app state around the given manager. The memory-store benchmark passes nullptr because
// it needs no database.
std::shared_ptr<halvern::context::AppState> application(std::shared_ptr<halvern::db::DatabaseManager> databases) {
    auto config = std::make_shared<const halvern::config::Config>();
    auto services = std::make_shared<halvern::container::services::Services>(
        halvern::container::services::Services::make({}, config, {}));
    services->insert(std::move(databases));
    auto state = std::make_shared<halvern::context::AppState>(halvern::context::AppState::Parts{
        .config = config, .services = services, .clock = std::make_shared<halvern::clock::Clock>()});
    services->attach(state);
    return state;
}

Task<void> reads(halvern::feature::store::FlagStore& store) {
    for (int i = 0; i < kReads; ++i) {
        auto reading = store.values(asked().name_views, asked().scope_views);
        auto values = co_await std::move(reading);
        // Each read must return exactly 1000 entries, or the run aborts.
        if (!values || values->size() != static_cast<std::size_t>(kAskedNames * kScopes)) std::abort();
    }
}

void BM_DatabaseStoreValues(benchmark::State& state) {
    auto settings = halvern::config::database::Connection::url("sqlite://" + database_file().string());
    halvern::config::database::Database database;
    database.default_ = "main";
    database.connection("main", std::move(settings));
    auto databases = halvern::db::DatabaseManager::make(database_file().parent_path(), database);
    auto app = application(databases);
    // The store reads the `features` table through the same manager the app state holds.
    halvern::feature::store::DatabaseStore store(databases, "features", std::nullopt);
    // A fresh context is made for each iteration, and the 200 reads run inside its scope.
    for (auto _ : state) runtime().block_on(halvern::context::Context::make(app).scope(reads(store)));
    state.SetItemsProcessed(state.iterations() * kReads);
    runtime().block_on(databases->close_pools());
}
// Iterations(1) gives one iteration of 200 reads. The names in main carry the matching
// `/iterations:1/real_time` suffix.
BENCHMARK(BM_DatabaseStoreValues)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Stores exactly the 1000 asked pairs, so the memory store's `values` returns the same count the
// check in `reads` expects.
Task<void> fill(halvern::feature::store::FlagStore& store) {
    for (const std::string& name : asked().names) {
        for (const std::string& scope : asked().scopes) {
            auto set = co_await store.set(name, scope, "true");
            if (!set) std::abort();
        }
    }
}

void BM_MemoryStoreValues(benchmark::State& state) {
    halvern::feature::store::MemoryStore store;
    auto app = application(nullptr);
    // Filled before the timed loop and outside any context scope, so the sets are not measured.
    runtime().block_on(fill(store));
    for (auto _ : state) runtime().block_on(halvern::context::Context::make(app).scope(reads(store)));
    state.SetItemsProcessed(state.iterations() * kReads);
}
BENCHMARK(BM_MemoryStoreValues)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The store's select, prepared once, its rows read into the same map.
struct RawSelect {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;

    RawSelect() {
        if (sqlite3_open(database_file().c_str(), &db) != SQLITE_OK) std::abort();
        sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;", nullptr,
                     nullptr, nullptr);
        sqlite3_busy_timeout(db, 5000);
        // Builds IN lists of 20 and then 50 placeholders, for example `name IN (?, ?, …) AND scope
        // IN (?, …)`.
        std::string sql = "SELECT name, scope, value FROM features WHERE name IN (?";
        for (int i = 1; i < kAskedNames; ++i) sql += ", ?";
        sql += ") AND scope IN (?";
        for (int i = 1; i < kScopes; ++i) sql += ", ?";
        sql += ")";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) std::abort();
    }
    ~RawSelect() {
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    ValueMap select() const {
        // Names bind to parameters 1 to 20 and scopes to 21 to 70, in the order the placeholders
        // were written.
        int index = 1;
        for (const std::string& name : asked().names) {
            // SQLITE_STATIC is allowed because the strings in `asked()` are never freed while the
            // statement exists.
            sqlite3_bind_text(statement, index++, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        }
        for (const std::string& scope : asked().scopes) {
            sqlite3_bind_text(statement, index++, scope.data(), static_cast<int>(scope.size()), SQLITE_STATIC);
        }
        ValueMap values;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            auto text = [this](int column) {
                // Copies the column text with its byte length from sqlite3_column_bytes instead of
                // relying on a terminator.
                return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                   static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
            };
            values.insert_or_assign({text(0), text(1)}, text(2));
        }
        // The reset lets the next call step the statement again from the start. The parameters are
        // rebound on every call anyway.
        sqlite3_reset(statement);
        return values;
    }
};

Task<void> raw_reads(const RawSelect& raw) {
    for (int i = 0; i < kReads; ++i) {
        // The select runs on the blocking pool. The loop awaits each one before starting the next,
        // so the single prepared statement is never stepped by two threads at once.
        auto work = [&raw] { return raw.select(); };
        ValueMap values = co_await halvern::task::spawn_blocking(std::move(work));
        if (values.size() != static_cast<std::size_t>(kAskedNames * kScopes)) std::abort();
    }
}

void BM_RawSelect(benchmark::State& state) {
    RawSelect raw;
    for (auto _ : state) runtime().block_on(raw_reads(raw));
    state.SetItemsProcessed(state.iterations() * kReads);
}
BENCHMARK(BM_RawSelect)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The names must match the registered benchmarks, suffixes included, for the ratio to find
    // both results.
    return bench::run(argc, argv,
                      {{"database store values vs raw select on the blocking pool",
                        "BM_DatabaseStoreValues/iterations:1/real_time", "BM_RawSelect/iterations:1/real_time", 1.5}});
}
