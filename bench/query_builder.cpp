// A primary-key point select through the query builder's `first_as` (building the select,
// compiling it for SQLite, the statement run and the row decoding) against one prepared statement
// reused through the raw sqlite3 C API, on the same file, one query after another; and against the
// same SQL text run as a neutral statement, which leaves the builder's own share.

#include "posts_database.hpp"
#include "ratio_reporter.hpp"

#include <halvern/config/database.hpp>
#include <halvern/db/builder.hpp>
#include <halvern/db/builder/execute.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

namespace {

using halvern::db::AnyConnection;
using halvern::db::builder::expr::col;

constexpr int kRows = 1000;
constexpr int kQueries = 400;
// What the builder writes for the point select.
const char* const kSelect = "select `id`, `title` from `posts` where `id` = ? limit 1";

// The directory is a static of its own, made first and so removed last, after the file's path.
const std::filesystem::path& database_file() {
    static const halvern::testkit::TempDir directory("halvern-bench-builder");
    static const std::filesystem::path file = bench::make_posts_file(directory / "bench.sqlite", kRows);
    return file;
}

std::int64_t key_of(int i) { return (i * 7919) % kRows + 1; }

void BM_PointSelectRaw(benchmark::State& state) {
    bench::raw_point_selects(state, database_file(), kSelect, kQueries, key_of);
}
BENCHMARK(BM_PointSelectRaw)->UseRealTime()->Unit(benchmark::kMicrosecond);

halvern::task::Task<void> builder_selects(AnyConnection db) {
    for (int i = 0; i < kQueries; ++i) {
        auto first = db.table("posts").select({"id", "title"}).filter(col("id").eq(key_of(i))).first_as<std::tuple<std::int64_t, std::string>>();
        auto row = co_await std::move(first);
        if (!row || !*row) std::abort();
        benchmark::DoNotOptimize(std::get<1>(**row).data());
    }
}

halvern::task::Task<void> statement_selects(AnyConnection db) {
    for (int i = 0; i < kQueries; ++i) {
        auto first = db.query(kSelect).bind(halvern::db::neutral::value::Value(key_of(i))).fetch_optional_as<std::tuple<std::int64_t, std::string>>();
        auto row = co_await std::move(first);
        if (!row || !*row) std::abort();
        benchmark::DoNotOptimize(std::get<1>(**row).data());
    }
}

// One connection on the bench file; the first batch opens it and prepares the statement.
void run_selects(benchmark::State& state, halvern::task::Task<void> (*batch)(AnyConnection)) {
    halvern::task::Runtime runtime(halvern::task::RuntimeOptions{.workers = 2, .blocking_threads = 1});
    auto manager = bench::sqlite_manager(database_file(), 1);
    AnyConnection db = *manager->connection("main");
    runtime.block_on(batch(db));
    for (auto _ : state) runtime.block_on(batch(db));
    state.SetItemsProcessed(state.iterations() * kQueries);
    runtime.block_on(manager->close_pools());
}

void BM_PointSelectBuilder(benchmark::State& state) { run_selects(state, builder_selects); }
BENCHMARK(BM_PointSelectBuilder)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PointSelectStatement(benchmark::State& state) { run_selects(state, statement_selects); }
BENCHMARK(BM_PointSelectStatement)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv,
                      {{"point select: builder first_as / raw sqlite3 prepared statement", "BM_PointSelectBuilder/real_time",
                        "BM_PointSelectRaw/real_time", 1.5},
                       {"point select: builder first_as / the same SQL as a neutral statement", "BM_PointSelectBuilder/real_time",
                        "BM_PointSelectStatement/real_time", 1.5}});
}
