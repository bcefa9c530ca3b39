// Dispatching jobs to the database queue against the plainest code that stores the same rows.
//
// 20,000 dispatches of a small job through `halvern::queue::dispatch::dispatch` (encoding, the payload
// with the context values, the manager, the after-commit step and the database queue's insert
// through the query builder), against the same INSERT prepared once and stepped with the raw
// sqlite3 API on the blocking pool, with the pragmas the framework's connections use (WAL,
// synchronous NORMAL, foreign keys, a busy timeout of 5000 ms), each on a WAL file of its own.
// Prints jobs/s of each side and their ratio.

#include "ratio_reporter.hpp"

#include <halvern/config/config.hpp>
#include <halvern/config/database.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/json/record.hpp>
#include <halvern/queue/declare.hpp>
#include <halvern/queue/manager.hpp>
#include <halvern/task/blocking.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

namespace bench_queue {

/// The small job the benchmark dispatches.
struct Ping {
    static constexpr std::string_view job_name = "bench.ping.v1";
    std::int64_t post_id = 0;
    std::string note;

    static constexpr std::string_view json_name = "Ping";
    static constexpr auto json_fields() {
        return std::tuple{halvern::json::field("post_id", &Ping::post_id), halvern::json::field("note", &Ping::note)};
    }
    static halvern::queue::job::JobOptions options() { return halvern::queue::job::JobOptions::make(); }
    static halvern::task::Task<halvern::Result<>> handle(Ping, std::shared_ptr<halvern::queue::attempt::Attempt>) {
        co_return halvern::Result<>{};
    }
};

}  // namespace bench_queue

HALVERN_JOB(bench_queue::Ping)

namespace {

using halvern::task::Task;

constexpr int kJobs = 20'000;
constexpr const char* kSchema =
    "CREATE TABLE jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, queue VARCHAR(255) NOT NULL, payload TEXT NOT NULL, "
    "attempts INTEGER NOT NULL DEFAULT 0, reserved_at DATETIME NULL, available_at DATETIME NOT NULL, "
    "created_at DATETIME NOT NULL); CREATE INDEX jobs_queue_index ON jobs (queue);";

const halvern::testkit::TempDir& directory() {
    static const halvern::testkit::TempDir made("halvern-bench-queue");
    return made;
}

std::filesystem::path fresh_file(const std::string& name) {
    std::filesystem::path path = directory().path() / name;
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK || sqlite3_exec(db, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::abort();
    }
    sqlite3_close(db);
    return path;
}

halvern::task::Runtime& runtime() {
    static halvern::task::Runtime shared(halvern::task::RuntimeOptions{.workers = 1, .blocking_threads = 2});
    return shared;
}

// An application with the database manager and the queue manager, whose default connection is
// the database queue on `file`.
std::shared_ptr<halvern::context::AppState> application(const std::filesystem::path& file) {
    auto settings = halvern::config::database::Connection::url("sqlite://" + file.string());
    settings.max_connections = 1;
    halvern::config::database::Database database;
    database.default_ = "main";
    database.connection("main", std::move(settings));
    auto databases = halvern::db::DatabaseManager::make(file.parent_path(), database);
    auto config = std::make_shared<const halvern::config::Config>();
    auto services = std::make_shared<halvern::container::services::Services>(
        halvern::container::services::Services::make({}, config, {}));
    services->insert(databases);
    services->insert(std::make_shared<halvern::queue::QueueManager>(config->queue, halvern::queue::QueueDrivers{},
                                                                    services->handle(), false));
    auto state = std::make_shared<halvern::context::AppState>(halvern::context::AppState::Parts{
        .config = config, .services = services, .clock = std::make_shared<halvern::clock::Clock>()});
    services->attach(state);
    return state;
}

Task<void> dispatches() {
    for (int i = 0; i < kJobs; ++i) {
        auto sending = halvern::queue::dispatch::dispatch(bench_queue::Ping{i, "published"}).send();
        if (!co_await std::move(sending)) std::abort();
    }
}

void BM_Dispatch(benchmark::State& state) {
    auto app = application(fresh_file("dispatch.sqlite"));
    for (auto _ : state) runtime().block_on(halvern::context::Context::make(app).scope(dispatches()));
    state.SetItemsProcessed(state.iterations() * kJobs);
    auto databases = app->services().get<halvern::db::DatabaseManager>();
    runtime().block_on(databases->close_pools());
}
BENCHMARK(BM_Dispatch)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same row, its payload text made once, inserted by a statement prepared once.
struct RawInsert {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    std::string payload =
        R"({"version":1,"id":"0190a3b2-7c4d-7e8f-9a0b-1c2d3e4f5a6b","job":"bench.ping.v1",)"
        R"("data":{"post_id":1,"note":"published"},"dispatched_at":1797487200})";

    explicit RawInsert(const std::filesystem::path& file) {
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
        sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;", nullptr,
                     nullptr, nullptr);
        sqlite3_busy_timeout(db, 5000);
        const char* sql =
            "INSERT INTO jobs (queue, payload, attempts, available_at, created_at) VALUES (?, ?, ?, ?, ?)";
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
    }
    ~RawInsert() {
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    void insert() const {
        sqlite3_bind_text(statement, 1, "default", 7, SQLITE_STATIC);
        sqlite3_bind_text(statement, 2, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
        sqlite3_bind_int(statement, 3, 0);
        sqlite3_bind_text(statement, 4, "2026-12-17 06:00:00.000000", -1, SQLITE_STATIC);
        sqlite3_bind_text(statement, 5, "2026-12-17 06:00:00.000000", -1, SQLITE_STATIC);
        if (sqlite3_step(statement) != SQLITE_DONE) std::abort();
        sqlite3_reset(statement);
    }
};

Task<void> raw_inserts(const RawInsert& raw) {
    for (int i = 0; i < kJobs; ++i) {
        auto work = [&raw] { raw.insert(); };
        co_await halvern::task::spawn_blocking(std::move(work));
    }
}

void BM_RawInsert(benchmark::State& state) {
    RawInsert raw(fresh_file("raw.sqlite"));
    for (auto _ : state) runtime().block_on(raw_inserts(raw));
    state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_RawInsert)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv, {{"dispatch vs raw insert on the blocking pool", "BM_Dispatch/iterations:1/real_time",
                                    "BM_RawInsert/iterations:1/real_time", 1.5}});
}
