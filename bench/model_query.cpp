// A primary-key point select of one model (`query().filter(id == k).first()`: the model query,
// the builder's statement, the run and the model's row decoding) against one prepared statement
// reused through the raw sqlite3 C API with the same SQL, on the same file, one query after
// another; and against the same SQL run as a neutral statement decoded into a tuple, which
// leaves the model layer's and the builder's own share. The run crosses to the blocking pool and
// back, which varies with the machine's load, so the model layer's own work is also timed alone:
// building and compiling the statement, and decoding a row, each beside the builder's and the
// tuple decoder's equivalent.

#include "posts_database.hpp"
#include "ratio_reporter.hpp"

#include <halvern/clock/clock.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/db/builder/compile.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/model/declare.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

namespace bench::models {

struct Post {
    std::int64_t id = 0;
    std::string title;

    HALVERN_MODEL(Post);
};

}  // namespace bench::models

HALVERN_MODEL_COLUMNS(bench::models::Post, "posts", id, title)

inline const halvern::model::ModelInfo<bench::models::Post>& bench::models::Post::info() noexcept {
    static const auto info = halvern::model::describe(halvern::model::ModelInfo<Post>{
        .name = "Post", .table = columns::kTable, .morph_name = "post", .key = columns::id, .route_key = "id",
        .columns = columns::list()});
    return info;
}

namespace {

using bench::models::Post;
using halvern::db::AnyConnection;

constexpr int kRows = 1000;
constexpr int kQueries = 400;
// What the model query writes for the point select.
const char* const kSelect = "select `posts`.* from `posts` where `posts`.`id` = ? limit 1";

const std::filesystem::path& database_file() {
    static const halvern::testkit::TempDir directory("halvern-bench-model");
    static const std::filesystem::path file = bench::make_posts_file(directory / "bench.sqlite", kRows);
    return file;
}

std::int64_t key_of(int i) { return (i * 7919) % kRows + 1; }

void BM_ModelPointSelectRaw(benchmark::State& state) {
    bench::raw_point_selects(state, database_file(), kSelect, kQueries, key_of);
}
BENCHMARK(BM_ModelPointSelectRaw)->UseRealTime()->Unit(benchmark::kMicrosecond);

halvern::task::Task<void> model_selects(AnyConnection) {
    for (int i = 0; i < kQueries; ++i) {
        auto first = Post::query().filter(Post::columns::id.eq(key_of(i))).first();
        auto post = co_await std::move(first);
        if (!post || !*post) std::abort();
        benchmark::DoNotOptimize((*post)->title.data());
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

// One connection on the bench file, the default connection of an application; the first batch
// opens it and prepares the statement.
void run_selects(benchmark::State& state, halvern::task::Task<void> (*batch)(AnyConnection)) {
    halvern::task::Runtime runtime(halvern::task::RuntimeOptions{.workers = 2, .blocking_threads = 1});
    auto manager = bench::sqlite_manager(database_file(), 1);
    auto services = std::make_shared<halvern::container::services::Services>(
        halvern::container::services::Services::make({}, nullptr, {}));
    services->insert(manager);
    auto app = std::make_shared<halvern::context::AppState>(
        halvern::context::AppState::Parts{.services = services, .clock = std::make_shared<halvern::clock::Clock>()});
    services->attach(app);
    auto context = halvern::context::Context::make(app);
    AnyConnection db = *manager->connection("main");
    runtime.block_on(context.scope(batch(db)));
    for (auto _ : state) runtime.block_on(context.scope(batch(db)));
    state.SetItemsProcessed(state.iterations() * kQueries);
    runtime.block_on(manager->close_pools());
}

void BM_ModelPointSelect(benchmark::State& state) { run_selects(state, model_selects); }
BENCHMARK(BM_ModelPointSelect)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ModelPointSelectStatement(benchmark::State& state) { run_selects(state, statement_selects); }
BENCHMARK(BM_ModelPointSelectStatement)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The statement of the point select, compiled for SQLite, from the model query.
void BM_ModelStatementBuild(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        auto query = Post::query().filter(Post::columns::id.eq(key_of(i++))).select_own_columns();
        auto builder = std::move(query).builder().cast();
        auto compiled = halvern::db::builder::compile::compile(
            halvern::db::backend::Dialect::sqlite, halvern::db::builder::execute::Operation::Select{std::move(builder.query())});
        benchmark::DoNotOptimize(compiled->sql.data());
    }
}
BENCHMARK(BM_ModelStatementBuild);

// The same statement from a plain builder naming the column texts.
void BM_BuilderStatementBuild(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        auto builder = halvern::db::builder::Builder::table("posts").select("posts.*").filter(
            halvern::db::builder::expr::qualified_col("posts", "id").eq(key_of(i++)));
        auto compiled = halvern::db::builder::compile::compile(
            halvern::db::backend::Dialect::sqlite, halvern::db::builder::execute::Operation::Select{std::move(builder.query())});
        benchmark::DoNotOptimize(compiled->sql.data());
    }
}
BENCHMARK(BM_BuilderStatementBuild);

halvern::db::neutral::row::Row post_row() {
    using halvern::db::neutral::row::SqlValue;
    using halvern::db::neutral::row::StorageClass;
    return halvern::db::neutral::row::Row(halvern::db::neutral::row::Columns::make({"id", "title"}, {"INTEGER", "TEXT"}),
                                          {SqlValue{StorageClass::integer, 7, 0, {}},
                                           SqlValue{StorageClass::text, 0, 0, "post number 7"}});
}

void BM_ModelDecode(benchmark::State& state) {
    const auto row = post_row();
    for (auto _ : state) {
        auto post = halvern::db::neutral::row::decode_row<Post>(row, nullptr);
        benchmark::DoNotOptimize(post->title.data());
    }
}
BENCHMARK(BM_ModelDecode);

void BM_TupleDecode(benchmark::State& state) {
    const auto row = post_row();
    for (auto _ : state) {
        auto tuple = halvern::db::neutral::row::decode_row<std::tuple<std::int64_t, std::string>>(row, nullptr);
        benchmark::DoNotOptimize(std::get<1>(*tuple).data());
    }
}
BENCHMARK(BM_TupleDecode);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv,
                      {{"model point select: first / raw sqlite3 prepared statement", "BM_ModelPointSelect/real_time",
                        "BM_ModelPointSelectRaw/real_time", 1.5},
                       {"model point select: first / the same SQL as a neutral statement", "BM_ModelPointSelect/real_time",
                        "BM_ModelPointSelectStatement/real_time", 0},
                       {"statement build: model query / builder", "BM_ModelStatementBuild", "BM_BuilderStatementBuild", 0},
                       {"row decoding: model / tuple", "BM_ModelDecode", "BM_TupleDecode", 0}});
}
