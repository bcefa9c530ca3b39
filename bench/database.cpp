// The database layer against SQLite itself.
//
// A primary-key point select through the neutral statement layer (pool lease, blocking-pool call,
// row decoding) against the same prepared statement stepped through the raw sqlite3 C API, on the
// same file, with 1 and 8 concurrent tasks (raw: threads), each run's cost per query shown as
// `per_query`; and against the raw statement called on the blocking pool, as every SQLite call of
// the framework is, which leaves the layer's own cost. The ratios also show how each side scales
// from 1 to 8. Also the pool's acquire time with four
// times more tasks than connections (p50/p99), and one transaction of ten inserts with and without
// after-commit work.

#include "posts_database.hpp"
#include "ratio_reporter.hpp"

#include <halvern/config/database.hpp>
#include <halvern/db/callbacks/after_commit.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/db/neutral/transaction.hpp>
#include <halvern/task/blocking.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using halvern::db::AnyConnection;
using halvern::task::Task;

constexpr int kRows = 1000;
constexpr int kQueriesPerTask = 2000;
const char* const kSelect = "SELECT id, title FROM posts WHERE id = ?";

// The directory is a static of its own, made first and so removed last, after the file's path.
const std::filesystem::path& database_file() {
    static const halvern::testkit::TempDir directory("halvern-bench-db");
    static const std::filesystem::path file =
        bench::make_posts_file(directory / "bench.sqlite", kRows, "CREATE TABLE log (id INTEGER PRIMARY KEY, body TEXT);");
    return file;
}

std::shared_ptr<halvern::db::DatabaseManager> make_manager(std::uint32_t connections) {
    return bench::sqlite_manager(database_file(), connections);
}

// ---- point select ---------------------------------------------------------------------------

// Seconds per query (shown as such): the batch's time over its queries.
benchmark::Counter per_query(std::int64_t queries) {
    return benchmark::Counter(static_cast<double>(queries),
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

using bench::RawReader;

// One task's raw batch: its queries over the keys its seed gives.
void raw_batch(RawReader& reader, int seed) {
    for (int i = 0; i < kQueriesPerTask; ++i) reader.select((seed * 7919 + i) % kRows + 1);
}

// A raw reader of the bench file, one per task.
std::vector<std::unique_ptr<RawReader>> raw_readers(int tasks) {
    std::vector<std::unique_ptr<RawReader>> readers;
    for (int t = 0; t < tasks; ++t) readers.push_back(std::make_unique<RawReader>(database_file(), kSelect));
    return readers;
}

void BM_PointSelectRaw(benchmark::State& state) {
    const int tasks = static_cast<int>(state.range(0));
    auto readers = raw_readers(tasks);
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int t = 0; t < tasks; ++t) threads.emplace_back([&readers, t] { raw_batch(*readers[t], t); });
        for (auto& thread : threads) thread.join();
    }
    state.SetItemsProcessed(state.iterations() * tasks * kQueriesPerTask);
    state.counters["per_query"] = per_query(std::int64_t{tasks} * kQueriesPerTask);
}
BENCHMARK(BM_PointSelectRaw)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

Task<void> neutral_selects(AnyConnection db, int seed) {
    for (int i = 0; i < kQueriesPerTask; ++i) {
        auto row = co_await db.query(kSelect)
                       .bind(halvern::db::neutral::value::Value(std::int64_t{(seed * 7919 + i) % kRows + 1}))
                       .fetch_optional_as<std::tuple<std::int64_t, std::string>>();
        if (!row || !*row) std::abort();
        benchmark::DoNotOptimize(std::get<1>(**row).data());
    }
}

Task<void> spawn_selects(AnyConnection db, int tasks) {
    std::vector<halvern::task::JoinHandle<void>> handles;
    for (int t = 0; t < tasks; ++t) handles.push_back(halvern::task::spawn(neutral_selects(db, t)));
    for (auto& handle : handles) (void)co_await handle.join();
}

void point_selects(benchmark::State& state, std::size_t blocking_threads) {
    const int tasks = static_cast<int>(state.range(0));
    halvern::task::Runtime runtime(halvern::task::RuntimeOptions{.workers = 2, .blocking_threads = blocking_threads});
    auto manager = make_manager(static_cast<std::uint32_t>(tasks));
    AnyConnection db = *manager->connection("main");
    runtime.block_on(spawn_selects(db, tasks));  // opens the connections and prepares the statement
    for (auto _ : state) runtime.block_on(spawn_selects(db, tasks));
    state.SetItemsProcessed(state.iterations() * tasks * kQueriesPerTask);
    state.counters["per_query"] = per_query(std::int64_t{tasks} * kQueriesPerTask);
    runtime.block_on(manager->close_pools());
}

// As many blocking threads and pooled connections as tasks, so each task can have its
// statement running at any time, as each raw thread has.
void BM_PointSelectNeutral(benchmark::State& state) { point_selects(state, static_cast<std::size_t>(state.range(0))); }
BENCHMARK(BM_PointSelectNeutral)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same tasks on two blocking threads: a call posted while both run waits in the queue for
// one of them instead of waking an idle thread, so it shows what the wake-ups cost.
void BM_PointSelectNeutralTwoBlockingThreads(benchmark::State& state) { point_selects(state, 2); }
BENCHMARK(BM_PointSelectNeutralTwoBlockingThreads)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The raw statement as the framework must run it: every select one call on the blocking pool and
// back, from tasks on the same runtime as the neutral statement's. What the neutral statement costs
// beyond this is the database layer's own work (lease, statement cache, binding, row decoding).
Task<void> raw_selects_on_pool(RawReader& reader, int seed) {
    for (int i = 0; i < kQueriesPerTask; ++i) {
        auto call = [&reader, id = std::int64_t{(seed * 7919 + i) % kRows + 1}] { reader.select(id); };
        co_await halvern::task::spawn_blocking(std::move(call));
    }
}

Task<void> spawn_raw_selects_on_pool(std::vector<std::unique_ptr<RawReader>>& readers) {
    std::vector<halvern::task::JoinHandle<void>> handles;
    for (std::size_t t = 0; t < readers.size(); ++t) {
        handles.push_back(halvern::task::spawn(raw_selects_on_pool(*readers[t], static_cast<int>(t))));
    }
    for (auto& handle : handles) (void)co_await handle.join();
}

void BM_PointSelectRawOnBlockingPool(benchmark::State& state) {
    const int tasks = static_cast<int>(state.range(0));
    halvern::task::Runtime runtime(
        halvern::task::RuntimeOptions{.workers = 2, .blocking_threads = static_cast<std::size_t>(tasks)});
    auto readers = raw_readers(tasks);
    for (auto _ : state) runtime.block_on(spawn_raw_selects_on_pool(readers));
    state.SetItemsProcessed(state.iterations() * tasks * kQueriesPerTask);
    state.counters["per_query"] = per_query(std::int64_t{tasks} * kQueriesPerTask);
}
BENCHMARK(BM_PointSelectRawOnBlockingPool)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor under every statement: one empty call on the blocking pool and back, per query.
Task<void> empty_calls(int count) {
    for (int i = 0; i < count; ++i) {
        auto call = [] { return 1; };
        benchmark::DoNotOptimize(co_await halvern::task::spawn_blocking(std::move(call)));
    }
}

void BM_BlockingRoundTrip(benchmark::State& state) {
    halvern::task::Runtime runtime(halvern::task::RuntimeOptions{.workers = 2, .blocking_threads = 1});
    for (auto _ : state) runtime.block_on(empty_calls(kQueriesPerTask));
    state.SetItemsProcessed(state.iterations() * kQueriesPerTask);
    state.counters["per_query"] = per_query(kQueriesPerTask);
}
BENCHMARK(BM_BlockingRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- pool acquire ---------------------------------------------------------------------------

constexpr std::uint32_t kPoolConnections = 4;
constexpr int kAcquiresPerTask = 200;

Task<void> acquire_loop(AnyConnection db, std::vector<double>* samples) {
    for (int i = 0; i < kAcquiresPerTask; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto lease = co_await db.acquire();
        samples->push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!lease) std::abort();
        lease->mark_reusable();
    }
}

Task<void> spawn_acquires(AnyConnection db, std::vector<std::vector<double>>* samples) {
    std::vector<halvern::task::JoinHandle<void>> handles;
    for (auto& list : *samples) handles.push_back(halvern::task::spawn(acquire_loop(db, &list)));
    for (auto& handle : handles) (void)co_await handle.join();
}

void BM_PoolAcquire(benchmark::State& state) {
    halvern::task::Runtime runtime(halvern::task::RuntimeOptions{.workers = 4, .blocking_threads = 4});
    auto manager = make_manager(kPoolConnections);
    AnyConnection db = *manager->connection("main");
    std::vector<double> all;
    for (auto _ : state) {
        std::vector<std::vector<double>> samples(kPoolConnections * 4);
        runtime.block_on(spawn_acquires(db, &samples));
        for (auto& list : samples) all.insert(all.end(), list.begin(), list.end());
    }
    std::sort(all.begin(), all.end());
    if (!all.empty()) {
        state.counters["p50_us"] = all[all.size() / 2];
        state.counters["p99_us"] = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(all.size()));
    runtime.block_on(manager->close_pools());
}
BENCHMARK(BM_PoolAcquire)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- transactions ---------------------------------------------------------------------------

Task<halvern::Result<>> count_run(std::atomic<int>* ran) {
    ran->fetch_add(1, std::memory_order_relaxed);
    co_return halvern::Result<>{};
}

Task<void> ten_inserts(AnyConnection db, bool after_commit, std::atomic<int>* ran) {
    auto done = co_await halvern::db::run_in_transaction(
        db, [after_commit, ran](const halvern::db::AnyTransaction& tx) -> Task<halvern::Result<>> {
            for (int i = 0; i < 10; ++i) {
                auto inserted = co_await tx.query("INSERT INTO log (body) VALUES (?)")
                                    .bind(halvern::db::neutral::value::Value(std::string("an entry of the log")))
                                    .execute();
                if (!inserted) co_return std::unexpected(std::move(inserted).error());
            }
            if (after_commit) {
                auto registered = co_await halvern::db::callbacks::after_commit(count_run(ran));
                if (!registered) co_return std::unexpected(std::move(registered).error());
            }
            co_return halvern::Result<>{};
        });
    if (!done) std::abort();
}

void BM_Transaction(benchmark::State& state) {
    const bool after_commit = state.range(0) != 0;
    halvern::task::Runtime runtime(halvern::task::RuntimeOptions{.workers = 1, .blocking_threads = 2});
    auto manager = make_manager(2);
    AnyConnection db = *manager->connection("main");
    std::atomic<int> ran{0};
    for (auto _ : state) runtime.block_on(ten_inserts(db, after_commit, &ran));
    if (after_commit && ran.load() != static_cast<int>(state.iterations())) std::abort();
    runtime.block_on(db.query("DELETE FROM log").execute());
    runtime.block_on(manager->close_pools());
}
BENCHMARK(BM_Transaction)->ArgName("after_commit")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // A batch of 8 tasks runs 8 times the queries of a batch of 1: a time ratio of 1.00x is
    // perfect scaling, 8.00x none at all.
    return bench::run(argc, argv,
                      {{"point select, 1 task: neutral statement / raw sqlite3", "BM_PointSelectNeutral/1/real_time",
                        "BM_PointSelectRaw/1/real_time", 1.5},
                       {"point select, 8 tasks: neutral statement / raw sqlite3", "BM_PointSelectNeutral/8/real_time",
                        "BM_PointSelectRaw/8/real_time", 1.5},
                       {"point select, 1 task: neutral statement / raw sqlite3 called on the blocking pool",
                        "BM_PointSelectNeutral/1/real_time", "BM_PointSelectRawOnBlockingPool/1/real_time", 1.5},
                       {"point select, 8 tasks: neutral statement / raw sqlite3 called on the blocking pool",
                        "BM_PointSelectNeutral/8/real_time", "BM_PointSelectRawOnBlockingPool/8/real_time", 1.5},
                       {"point select, 1 task: neutral statement / empty blocking-pool round trip",
                        "BM_PointSelectNeutral/1/real_time", "BM_BlockingRoundTrip/real_time", 1.5},
                       {"point select scaling, raw sqlite3: 8 threads' batch / 1 thread's (8x the queries)",
                        "BM_PointSelectRaw/8/real_time", "BM_PointSelectRaw/1/real_time", 0},
                       {"point select scaling, neutral statement: 8 tasks' batch / 1 task's (8x the queries)",
                        "BM_PointSelectNeutral/8/real_time", "BM_PointSelectNeutral/1/real_time", 0},
                       {"point select, 8 tasks: on 2 blocking threads / on 8",
                        "BM_PointSelectNeutralTwoBlockingThreads/8/real_time", "BM_PointSelectNeutral/8/real_time", 0}});
}
