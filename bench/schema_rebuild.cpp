// The SQLite table rebuild of a 100,000-row table with 3 indexes (a changed column), in rows per
// second, against the same copy written by hand: a new table, one INSERT ... SELECT, the drop,
// the rename and the three indexes, in one transaction on the same connection. The difference is
// the rebuild's catalogue reads and its parsing and rewriting of the stored texts.

#include "ratio_reporter.hpp"

#include <halvern/config/database.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/db/neutral/transaction.hpp>
#include <halvern/db/schema/sqlite/rebuild.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using halvern::db::AnyConnection;
using halvern::db::AnyQuery;
using halvern::db::AnyTransaction;
using halvern::task::Task;
namespace schema = halvern::db::schema;

constexpr int kRows = 100000;

Task<void> run(AnyConnection db, std::string sql) {
    auto done = co_await db.query(std::move(sql)).execute_unprepared();
    if (!done) std::abort();
}

std::string fill_sql() {
    return "drop table if exists posts; drop table if exists copy; create table posts (id integer primary key "
           "autoincrement not null, title text not null, votes integer not null, slug text not null); "
           "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
           std::to_string(kRows) +
           ") insert into posts (title, votes, slug) select 'post ' || i, i % 100, 'slug-' || i from n; "
           "create index posts_title_index on posts (title); create index posts_votes_index on posts (votes); "
           "create unique index posts_slug_unique on posts (slug)";
}

schema::compile::PlanStep rebuild_step() {
    schema::blueprint::Blueprint b(halvern::db::identifier::TableName::parse("posts"), 0);
    b.integer("votes").nullable().change();
    auto steps = schema::compile::compile(schema::ChangePlan{schema::ChangePlan::Alter{std::move(b).build()}},
                                          halvern::db::backend::Dialect::sqlite);
    if (!steps || steps->size() != 1) std::abort();
    return std::move(steps->front());
}

Task<void> rebuild(AnyConnection db, schema::compile::PlanStep step) {
    auto begun = co_await halvern::db::begin_without_foreign_keys(db);
    if (!begun) std::abort();
    {
        auto done = co_await schema::sqlite::run_step(std::move(step), begun->transaction, std::source_location::current());
        if (!done) std::abort();
    }
    auto committed = co_await std::move(begun->transaction).commit();
    if (!committed) std::abort();
    auto restored = co_await halvern::db::transaction::restore_foreign_keys(std::move(begun->guard));
    if (!restored) std::abort();
}

Task<void> copy_by_hand(AnyConnection db) {
    co_await run(db,
                 "begin; create table copy (id integer primary key autoincrement not null, title text not null, votes "
                 "integer null, slug text not null); insert into copy (id, title, votes, slug) select id, title, "
                 "votes, slug from posts; drop table posts; alter table copy rename to posts; create index "
                 "posts_title_index on posts (title); create index posts_votes_index on posts (votes); create "
                 "unique index posts_slug_unique on posts (slug); commit");
}

template <class Body>
void timed_rebuilds(benchmark::State& state, Body body) {
    halvern::testkit::TempDir directory("halvern-bench-rebuild");
    auto settings = halvern::config::database::Connection::url("sqlite://" + (directory.path() / "bench.sqlite").string());
    settings.max_connections = 1;
    halvern::config::database::Database database;
    database.default_ = "main";
    database.connection("main", std::move(settings));
    auto manager = halvern::db::DatabaseManager::make(directory.path(), database);
    AnyConnection db = *manager->connection("main");
    halvern::task::Runtime runtime(halvern::task::RuntimeOptions{.workers = 1, .blocking_threads = 1});
    for (auto _ : state) {
        state.PauseTiming();
        runtime.block_on(run(db, fill_sql()));
        state.ResumeTiming();
        runtime.block_on(body(db));
    }
    state.counters["rows"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
    runtime.block_on(manager->close_pools());
}

void BM_Rebuild(benchmark::State& state) {
    const schema::compile::PlanStep step = rebuild_step();
    timed_rebuilds(state, [&step](AnyConnection db) { return rebuild(std::move(db), step); });
}
BENCHMARK(BM_Rebuild)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CopyByHand(benchmark::State& state) { timed_rebuilds(state, copy_by_hand); }
BENCHMARK(BM_CopyByHand)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv,
                      {{"SQLite rebuild of 100,000 rows and 3 indexes / the same copy by hand", "BM_Rebuild/real_time",
                        "BM_CopyByHand/real_time", 0}});
}
