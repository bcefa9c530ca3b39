// The query builder's compiler: a select with three filters and one join, and an insert of 100
// rows of four columns, each built and compiled for SQLite, against building the same operation
// alone; the difference is the compile's own cost.

#include "ratio_reporter.hpp"

#include <halvern/db/builder/compile.hpp>
#include <halvern/db/builder/execute/operation.hpp>
#include <halvern/db/select.hpp>

namespace {

using namespace halvern::db;
using namespace halvern::db::builder::expr;

Select three_filters_one_join() {
    Select select(Source::table("posts"));
    select.columns = {Selection(col("posts.id")), Selection(col("posts.title")), col("users.name").alias("author")};
    select.joins.push_back(Join{Source::table("users"), JoinKind::inner(col("users.id").eq(col("posts.user_id")))});
    select.filter.push_back(col("posts.published").eq(true));
    select.filter.push_back(col("posts.votes").compare(10, CompareOp::ge));
    select.filter.push_back(col("users.name").eq("ada").or_(col("users.name").eq("grace")));
    select.order_by.push_back(col("posts.id").desc());
    select.limit = 20;
    return select;
}

// The baseline for BM_BuildAndCompileSelect: the build step only, with DoNotOptimize keeping the
// finished Select from being discarded, so that subtracting this time from the other leaves the
// compile's own cost.
void BM_BuildSelect(benchmark::State& state) {
    for (auto _ : state) {
        Select select = three_filters_one_join();
        benchmark::DoNotOptimize(select);
    }
}
BENCHMARK(BM_BuildSelect)->Unit(benchmark::kMicrosecond);

// Builds the same Select and wraps it as an Operation::Select, then compiles it for the SQLite
// dialect.
void BM_BuildAndCompileSelect(benchmark::State& state) {
    for (auto _ : state) {
        auto compiled = builder::compile::compile(backend::Dialect::sqlite,
                                                  builder::execute::Operation::Select{three_filters_one_join()});
        benchmark::DoNotOptimize(compiled);
    }
}
BENCHMARK(BM_BuildAndCompileSelect)->Unit(benchmark::kMicrosecond);

// One hundred Values rows, each setting the same four columns. Only votes and user_id vary from
// row to row; user_id cycles through 0 to 6, so row 9 gets 9 % 7 = 2. The reserve keeps vector
// growth out of the build time that both insert benchmarks share.
builder::execute::Operation hundred_rows() {
    std::vector<builder::Values> rows;
    rows.reserve(100);
    for (std::int64_t i = 0; i < 100; ++i) {
        rows.push_back(builder::Values().set("title", "a title").set("votes", i).set("published", true).set("user_id", i % 7));
    }
    return builder::execute::Operation::Insert{Source::table("posts"), std::move(rows), {}, {}};
}

// Baseline for the insert: building the 100-row operation without compiling it.
void BM_BuildInsert(benchmark::State& state) {
    for (auto _ : state) {
        auto insert = hundred_rows();
        benchmark::DoNotOptimize(insert);
    }
}
BENCHMARK(BM_BuildInsert)->Unit(benchmark::kMicrosecond);

// hundred_rows runs inside the loop here as well, so the build cost is the same on both sides.
void BM_BuildAndCompileInsert(benchmark::State& state) {
    for (auto _ : state) {
        auto compiled = builder::compile::compile(backend::Dialect::sqlite, hundred_rows());
        benchmark::DoNotOptimize(compiled);
    }
}
BENCHMARK(BM_BuildAndCompileInsert)->Unit(benchmark::kMicrosecond);

}  // namespace

// No ratios are passed, so only the benchmark table is printed; the build-only and
// build-and-compile times are compared by reading them side by side.
int main(int argc, char** argv) {
    return bench::run(argc, argv, {});
}
