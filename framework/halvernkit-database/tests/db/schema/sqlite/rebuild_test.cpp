/*
 * Runs SQLite table rebuilds end to end on a temporary database. `alter_steps` compiles a
 * blueprint for `posts` into plan steps for the SQLite dialect. `run_steps` executes statement
 * steps as SQL and passes every other step to `run_step`, stopping at the first failure. `alter`
 * wraps this in a transaction begun with foreign keys off, commits, and then restores foreign keys
 * through the guard. The tests check that rows, the autoincrement sequence, indexes, triggers and
 * added checks survive a rebuild. They also check that dropped columns take their covering indexes
 * with them, and that a rebuild inside an enforcing transaction is refused.
 */
#include <halvern/db/neutral/query.hpp>
#include <halvern/db/neutral/transaction.hpp>
#include <halvern/db/schema/sqlite/rebuild.hpp>
#include <halvern/testkit/run.hpp>

#include <halvern/testkit/temp_database.hpp>

namespace halvern::db::schema::sqlite {
namespace {

using blueprint::Blueprint;
using builder::expr::col;
using builder::expr::CompareOp;

class SqliteRebuild : public testkit::TempDatabase {};

std::vector<compile::PlanStep> alter_steps(void (*fill)(Blueprint&)) {
    Blueprint b(identifier::TableName::parse("posts"), 0);
    fill(b);
    auto steps = compile::compile(ChangePlan{ChangePlan::Alter{std::move(b).build()}}, backend::Dialect::sqlite);
    EXPECT_TRUE(steps) << steps.error().to_string();
    // On a compile failure an empty step list is returned after the failed expectation, so the
    // test goes on and fails on its later checks.
    return steps ? std::move(*steps) : std::vector<compile::PlanStep>{};
}

task::Task<Result<>> run_steps(const AnyTransaction& tx, std::vector<compile::PlanStep> steps) {
    for (compile::PlanStep& step : steps) {
        Result<> done;
        // Statement steps run as plain SQL in the transaction; any other kind of step is handed to
        // `run_step`.
        if (const auto* statement = step.as<compile::PlanStep::Statement>()) {
            auto run = co_await tx.query(statement->sql).execute();
            if (!run) done = std::unexpected(std::move(run).error());
        } else {
            done = co_await run_step(std::move(step), tx, std::source_location::current());
        }
        // The first failed step ends the run, and its error is returned as is.
        if (!done) co_return done;
    }
    co_return Result<>{};
}

// Runs the alter in a transaction with foreign keys off, as migrations do.
task::Task<Result<>> alter(AnyConnection db, std::vector<compile::PlanStep> steps) {
    // The steps run, the transaction commits, and only then is enforcement restored through the
    // guard. SQLite can't switch foreign keys while a transaction is open.
    auto begun = co_await begin_without_foreign_keys(db);
    if (!begun) co_return std::unexpected(std::move(begun).error());
    auto done = co_await run_steps(begun->transaction, std::move(steps));
    if (!done) co_return done;
    auto committed = co_await std::move(begun->transaction).commit();
    if (!committed) co_return committed;
    co_return co_await transaction::restore_foreign_keys(std::move(begun->guard));
}

task::Task<void> exec(AnyConnection db, std::string sql) {
    auto done = co_await db.query(std::move(sql)).execute_unprepared();
    EXPECT_TRUE(done) << done.error().to_string();
}

// `votes` becomes nullable with a default of 7, and `slug` is added. `double_votes` is changed
// into a stored column computed as `votes` * 2. A check `votes` < 100 is added, and the foreign
// key on `user_id` is dropped.
void change_votes(Blueprint& b) {
    b.integer("votes").nullable().default_(7).change();
    b.string("slug").nullable();
    b.add_column("double_votes", {ColumnType::Integer{IntegerSize::normal, false, false}})
        .stored_as(builder::expr::Expr::Binary{col("votes"), builder::expr::BinaryOp::multiply, builder::expr::Expr(2)})
        .change();
    b.check("votes_small", col("votes").compare(100, CompareOp::lt));
    b.drop_foreign("posts_user_id_foreign");
}

task::Task<void> rebuilds(AnyConnection db) {
    co_await exec(db, "create table users (id integer primary key, name text)");
    co_await exec(db,
                  "create table posts (id integer primary key autoincrement not null, user_id integer, title text "
                  "not null, votes integer not null, double_votes integer, constraint posts_user_id_foreign foreign "
                  "key (user_id) references users (id) on delete cascade)");
    co_await exec(db, "create index posts_title_index on posts (title)");
    co_await exec(db, "create table log (n integer)");
    co_await exec(db, "create trigger posts_log after insert on posts begin insert into log values (new.id); end");
    co_await exec(db, "insert into users values (1, 'a')");
    co_await exec(db, "insert into posts (user_id, title, votes) values (1, 'a', 1), (1, 'b', 2), (1, 'c', 3)");
    // Deleting id 3 leaves the autoincrement sequence above the largest id, so a rebuild that lost
    // the sequence would hand out 3 again.
    co_await exec(db, "delete from posts where id = 3");

    auto done = co_await alter(db, alter_steps(change_votes));
    EXPECT_TRUE(done) << done.error().to_string();

    using Row = std::tuple<std::int64_t, std::string, std::optional<std::int64_t>, std::int64_t>;
    auto rows = co_await db.query("select id, title, votes, double_votes from posts order by id").fetch_all_as<Row>();
    // The stored column is recomputed from the copied rows: 1 * 2 = 2 and 2 * 2 = 4.
    EXPECT_EQ(rows.value_or(std::vector<Row>{}), (std::vector<Row>{Row{1, "a", 1, 2}, Row{2, "b", 2, 4}}));
    // The sequence survives: the deleted id 3 isn't handed out again.
    co_await exec(db, "insert into posts (user_id, title) values (9, 'd')");
    auto next = co_await db.query("select id, votes from posts where title = 'd'").fetch_optional_as<std::tuple<std::int64_t, std::int64_t>>();
    EXPECT_EQ(next.value_or(std::nullopt), (std::tuple<std::int64_t, std::int64_t>{4, 7}));
    // 500 is not below 100, so the new check rejects the row.
    auto too_many = co_await db.query("insert into posts (title, votes) values ('e', 500)").execute();
    EXPECT_FALSE(too_many) << "the added check holds";
    auto kept = co_await db.query("select group_concat(name, ',') from (select name from sqlite_master where "
                                  "tbl_name = 'posts' and type in ('index', 'trigger') order by name)")
                    .fetch_scalar<std::string>();
    EXPECT_EQ(kept.value_or(std::nullopt), "posts_log,posts_title_index");
    auto logged = co_await db.query("select count(*) from log").fetch_scalar<std::int64_t>();
    // Four log rows: the three setup inserts plus 'd'. The trigger is still attached after the
    // rebuild.
    EXPECT_EQ(logged.value_or(std::nullopt), 4);
}

TEST_F(SqliteRebuild, KeepsRowsSequenceIndexesAndTriggers) {
    auto db = *manager()->connection("main");
    testkit::run(rebuilds(db));
}

void drop_and_rename(Blueprint& b) {
    // Dropping `a` and `b` needs a rebuild; the index on (`a`, `c`) covers a dropped column.
    b.drop_column({"a", "b"});
    b.rename_index("posts_c_index", "posts_c_renamed");
}

task::Task<void> drops_and_renames(AnyConnection db) {
    co_await exec(db, "create table posts (id integer primary key, a int, b int, c int)");
    co_await exec(db, "create index posts_a_c_index on posts (a, c)");
    co_await exec(db, "create unique index if not exists main.posts_c_index on posts (c)");
    auto done = co_await alter(db, alter_steps(drop_and_rename));
    EXPECT_TRUE(done) << done.error().to_string();
    auto columns = co_await db.query("select group_concat(name, ',') from pragma_table_info('posts')").fetch_scalar<std::string>();
    EXPECT_EQ(columns.value_or(std::nullopt), "id,c");
    // Only the unique index on `c` remains, stored under its new name. `posts_a_c_index` was
    // dropped along with column `a`.
    auto index = co_await db.query("select sql from sqlite_master where type = 'index'").fetch_all_as<std::string>();
    EXPECT_EQ(index.value_or(std::vector<std::string>{}),
              std::vector<std::string>{"CREATE UNIQUE INDEX `posts_c_renamed` on posts (c)"});
}

TEST_F(SqliteRebuild, DropsCoveringIndexesWithColumnsAndRenamesIndexes) {
    auto db = *manager()->connection("main");
    testkit::run(drops_and_renames(db));
}

void add_key(Blueprint& b) { b.foreign({"user_id"}, "users", {"id"}); }

// `comments` references `posts` with `on delete cascade`. Adding a key to `posts` means rebuilding
// it, and dropping the old table would delete the comment.
task::Task<void> refuses_under_enforcement(AnyConnection db) {
    co_await exec(db, "create table posts (id integer primary key, user_id int)");
    co_await exec(db, "create table comments (post_id int references posts (id) on delete cascade)");
    co_await exec(db, "create table users (id integer primary key)");
    co_await exec(db, "insert into posts values (1, null)");
    co_await exec(db, "insert into comments values (1)");
    auto begun = co_await begin(db);
    EXPECT_TRUE(begun);
    if (!begun) co_return;
    // The steps run inside a plain `begin`, where foreign keys stay on, rather than through
    // `alter`.
    auto done = co_await run_steps(*begun, alter_steps(add_key));
    EXPECT_EQ(done ? std::string("done") : done.error().to_string(),
              "SQLite can't rebuild table `posts` inside a transaction while rows in `comments` reference it: dropping "
              "the old table would run their foreign keys' `on delete` actions, and SQLite can't turn foreign keys off "
              "until the transaction ends. Make the change outside the transaction");
    auto rolled_back = co_await std::move(*begun).rollback();
    EXPECT_TRUE(rolled_back);
    auto left = co_await db.query("select count(*) from comments").fetch_scalar<std::int64_t>();
    // After the refusal and the rollback, the referencing comment row is still there.
    EXPECT_EQ(left.value_or(std::nullopt), 1);
}

TEST_F(SqliteRebuild, RefusesToDropAReferencedTableWithForeignKeysOn) {
    auto db = *manager()->connection("main");
    testkit::run(refuses_under_enforcement(db));
}

}  // namespace
}  // namespace halvern::db::schema::sqlite
