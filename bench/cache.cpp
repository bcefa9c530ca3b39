// The cache stores against the plainest code that does the same work.
//
// The memory store under a mix of 90% `get` and 10% `put` over 10,000 keys, against a coroutine
// that locks a `std::mutex` around a `std::unordered_map<std::string, std::string>`, both
// co_awaited on one runtime. The database store's `put` against the same upsert stepped with the
// raw sqlite3 API on the blocking pool, on the same file with the same pragmas.

#include "ratio_reporter.hpp"

#include <halvern/cache/database.hpp>
#include <halvern/cache/memory.hpp>
#include <halvern/config/database.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/task/blocking.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using halvern::task::Task;
using namespace std::chrono_literals;

// Ten thousand distinct keys, "key:0" to "key:9999", shared by every benchmark in this file.
constexpr int kKeys = 10'000;
constexpr int kOperations = 10'000;
// Because kPuts is below kKeys, `i % kKeys` is just `i` in the database loops, so each pass writes
// key:0 to key:199.
constexpr int kPuts = 200;

// Built once, on the first call, as a function-local static; the references it hands out stay
// valid until the program ends, so a loop can hold one across a co_await.
const std::vector<std::string>& keys() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> made;
        for (int i = 0; i < kKeys; ++i) made.push_back("key:" + std::to_string(i));
        return made;
    }();
    return all;
}

// One runtime for every benchmark here, with one worker and one blocking thread, so all of the raw
// upsert's spawn_blocking calls run on that single blocking thread.
halvern::task::Runtime& runtime() {
    static halvern::task::Runtime shared(halvern::task::RuntimeOptions{.workers = 1, .blocking_threads = 1});
    return shared;
}

// ---- memory store ---------------------------------------------------------------------------

Task<void> memory_mix(std::shared_ptr<halvern::cache::memory::MemoryStore> store) {
    for (int i = 0; i < kOperations; ++i) {
        // 7919 shares no factor with 10,000, so the index visits every key once in 10,000
        // operations: i = 1 gives 7919, and i = 2 gives 15838 % 10000 = 5838. 9999 * 7919 is about
        // 79 million, which stays inside int.
        const std::string& key = keys()[(i * 7919) % kKeys];
        if (i % 10 == 0) {
            auto put = store->put(key, "value", 1h);
            if (!co_await std::move(put)) std::abort();
        } else {
            auto get = store->get(key);
            auto value = co_await std::move(get);
            benchmark::DoNotOptimize(value);
        }
    }
}

void BM_MemoryStoreMix(benchmark::State& state) {
    auto store = std::make_shared<halvern::cache::memory::MemoryStore>();
    // An untimed pass writes the 1,000 put keys first, so every timed pass puts keys that are
    // already in the store.
    runtime().block_on(memory_mix(store));
    for (auto _ : state) runtime().block_on(memory_mix(store));
    state.SetItemsProcessed(state.iterations() * kOperations);
}
BENCHMARK(BM_MemoryStoreMix)->Unit(benchmark::kMicrosecond);

struct LockedMap {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> map;
};

Task<std::optional<std::string>> locked_get(LockedMap& cache, const std::string& key) {
    // The guard lasts until the body ends, which comes before the coroutine's final suspend.
    // Nothing is awaited while it is held, so the mutex is never held across a suspension.
    std::lock_guard lock(cache.mutex);
    auto found = cache.map.find(key);
    if (found == cache.map.end()) co_return std::nullopt;
    // The string is copied out while the lock is held, so the caller keeps no reference into the
    // map after the mutex is released.
    co_return found->second;
}

Task<void> locked_put(LockedMap& cache, const std::string& key, std::string value) {
    std::lock_guard lock(cache.mutex);
    cache.map.insert_or_assign(key, std::move(value));
    co_return;
}

Task<void> locked_mix(LockedMap& cache) {
    for (int i = 0; i < kOperations; ++i) {
        // The key order and the split of one put in every ten match memory_mix, so both stores see
        // the same sequence of calls.
        const std::string& key = keys()[(i * 7919) % kKeys];
        if (i % 10 == 0) {
            auto put = locked_put(cache, key, "value");
            co_await std::move(put);
        } else {
            auto get = locked_get(cache, key);
            auto value = co_await std::move(get);
            benchmark::DoNotOptimize(value);
        }
    }
}

void BM_LockedMapMix(benchmark::State& state) {
    LockedMap cache;
    runtime().block_on(locked_mix(cache));
    for (auto _ : state) runtime().block_on(locked_mix(cache));
    state.SetItemsProcessed(state.iterations() * kOperations);
}
BENCHMARK(BM_LockedMapMix)->Unit(benchmark::kMicrosecond);

// ---- database store -------------------------------------------------------------------------

constexpr const char* kSchema =
    "PRAGMA journal_mode = WAL;"
    "CREATE TABLE IF NOT EXISTS cache (key varchar PRIMARY KEY, value text NOT NULL, expiration datetime NOT NULL);"
    "CREATE INDEX IF NOT EXISTS cache_expiration_index ON cache (expiration);"
    "CREATE TABLE IF NOT EXISTS cache_locks (key varchar PRIMARY KEY, owner varchar NOT NULL, expiration datetime NOT NULL);";

// The directory is a static of its own, made first and so removed last.
const std::filesystem::path& database_file() {
    static const halvern::testkit::TempDir directory("halvern-bench-cache");
    // The file is opened, every statement in the schema string is run by sqlite3_exec, and the
    // connection is closed, so each store opens the file fresh. WAL mode is recorded in the file
    // itself.
    static const std::filesystem::path file = [] {
        std::filesystem::path path = directory.path() / "cache.sqlite";
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK || sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::abort();
        }
        sqlite3_close(db);
        return path;
    }();
    return file;
}

Task<void> database_puts(std::shared_ptr<halvern::cache::database::DatabaseStore> store) {
    for (int i = 0; i < kPuts; ++i) {
        auto put = store->put(keys()[i % kKeys], "value", 1h);
        if (!co_await std::move(put)) std::abort();
    }
}

void BM_DatabaseStorePut(benchmark::State& state) {
    auto settings = halvern::config::database::Connection::url("sqlite://" + database_file().string());
    settings.max_connections = 1;
    halvern::config::database::Database database;
    database.default_ = "main";
    database.connection("main", std::move(settings));
    auto manager = halvern::db::DatabaseManager::make(database_file().parent_path(), database);
    halvern::config::cache::DatabaseCache cache;
    cache.prune_interval.reset();
    auto store = *halvern::cache::database::DatabaseStore::make(manager, cache);
    // An untimed pass inserts the 200 rows, so the timed passes write keys that are already in the
    // table, as the raw side's timed passes do.
    runtime().block_on(database_puts(store));
    for (auto _ : state) runtime().block_on(database_puts(store));
    state.SetItemsProcessed(state.iterations() * kPuts);
    runtime().block_on(manager->close_pools());
}
BENCHMARK(BM_DatabaseStorePut)->Unit(benchmark::kMicrosecond);

// The same upsert, prepared once and stepped on the blocking pool, one call a put.
struct RawUpsert {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    RawUpsert() {
        if (sqlite3_open(database_file().c_str(), &db) != SQLITE_OK) std::abort();
        sqlite3_exec(db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
        // If another connection holds the file, a step waits up to 5,000 ms instead of failing at
        // once with SQLITE_BUSY, which would abort here.
        sqlite3_busy_timeout(db, 5000);
        const char* sql =
            "INSERT INTO cache (key, value, expiration) VALUES (?, ?, ?) "
            "ON CONFLICT (key) DO UPDATE SET value = excluded.value, expiration = excluded.expiration";
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
    }
    ~RawUpsert() {
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    void put(const std::string& key) const {
        // With SQLITE_STATIC, SQLite keeps the pointer and makes no copy. The key lives in the
        // static key list, and all three parameters are bound again before each step.
        sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        sqlite3_bind_text(statement, 2, "value", 5, SQLITE_STATIC);
        sqlite3_bind_text(statement, 3, "2100-01-01 00:00:00.000000", -1, SQLITE_STATIC);
        if (sqlite3_step(statement) != SQLITE_DONE) std::abort();
        // The reset returns the statement to its start so the next put can step it again. The
        // bindings stay, but the next call replaces them.
        sqlite3_reset(statement);
    }
};

Task<void> raw_puts(const RawUpsert& raw) {
    for (int i = 0; i < kPuts; ++i) {
        const std::string& key = keys()[i % kKeys];
        // The lambda captures by reference. The coroutine awaits each call before its next
        // iteration, so raw and key outlive the work.
        auto work = [&raw, &key] { raw.put(key); };
        co_await halvern::task::spawn_blocking(std::move(work));
    }
}

void BM_RawUpsertPut(benchmark::State& state) {
    RawUpsert raw;
    runtime().block_on(raw_puts(raw));
    for (auto _ : state) runtime().block_on(raw_puts(raw));
    state.SetItemsProcessed(state.iterations() * kPuts);
}
BENCHMARK(BM_RawUpsertPut)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv,
                      {{"memory store 90% get / 10% put vs locked map", "BM_MemoryStoreMix", "BM_LockedMapMix", 1.5},
                       {"database store put vs raw upsert on the blocking pool", "BM_DatabaseStorePut", "BM_RawUpsertPut",
                        2.0}});
}
