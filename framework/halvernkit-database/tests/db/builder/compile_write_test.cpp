#include "compiled_statement.hpp"
#include "dialect_cases.hpp"

#include <halvern/db/builder/compile.hpp>
#include <halvern/db/builder/execute/operation.hpp>
#include <halvern/db/select.hpp>
#include <halvern/json/parse.hpp>

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace halvern::db::builder::compile {
namespace {

using backend::Dialect;
using execute::Conflict;
using execute::Operation;
using execute::Returning;
using neutral::value::Value;
using namespace expr;

using golden::expect_all;
using golden::text_of;
using goldens::json;
using WriteCase = golden::Case<Operation>;

Operation insert(std::string_view table, std::vector<Values> rows, Conflict conflict = {}, Returning returning = {}) {
    return Operation::Insert{Source::table(table), std::move(rows), std::move(conflict), std::move(returning)};
}
std::vector<Values> one(Values row) {
    std::vector<Values> rows;
    rows.push_back(std::move(row));
    return rows;
}
Conflict upsert(std::vector<Expr> unique_by, Values update) {
    return Conflict{Conflict::Upsert{std::move(unique_by), std::move(update)}};
}
Select filtered(std::string_view table, std::vector<Condition> filter) {
    Select s(Source::table(table));
    s.filter = std::move(filter);
    return s;
}
Operation update(Select query, Values assignments) { return Operation::Update{std::move(query), std::move(assignments)}; }
Operation update(std::string_view table, Values assignments) { return update(Select(Source::table(table)), std::move(assignments)); }
Expr binary_add() { return Expr::Binary{col("views"), BinaryOp::add, Expr(1)}; }
Source subquery() { return Source::Subquery{Select(Source::table("posts")), "p"}; }

TEST(CompileInsert, RowsColumnsAndTargets) {
    const WriteCase cases[] = {
        {"one row", [] { return insert("posts", one(Values().set("title", "a").set("views", 1))); },
         {"insert into \"posts\" (\"title\", \"views\") values ($1, $2)", "insert into `posts` (`title`, `views`) values (?, ?)",
          "=", "="}},
        {"rows in the first row's order",
         [] {
             std::vector<Values> rows = one(Values().set("title", "a").set("views", 1));
             rows.push_back(Values().set("views", 2).set("title", "b"));
             return insert("posts", std::move(rows));
         },
         {"insert into \"posts\" (\"title\", \"views\") values ($1, $2), ($3, $4)",
          "insert into `posts` (`title`, `views`) values (?, ?), (?, ?)", "=", "="}},
        {"qualifiers aren't written, the alias only where it may be",
         [] { return insert("main.posts as p", one(Values().set("p.title", "a"))); },
         {"insert into \"main\".\"posts\" as \"p\" (\"title\") values ($1)", "insert into `main`.`posts` (`title`) values (?)",
          "=", "insert into `main`.`posts` as `p` (`title`) values (?)"}},
        {"a row without columns", [] { return insert("posts", one(Values())); },
         {"insert into \"posts\" default values", "insert into `posts` () values ()", "=", "insert into `posts` default values"}},
        {"rows without columns",
         [] {
             std::vector<Values> rows = one(Values());
             rows.emplace_back();
             return insert("posts", std::move(rows));
         },
         {"error: an insert of several rows needs at least one column", "insert into `posts` () values (), ()", "=",
          "error: an insert of several rows needs at least one column"}},
        {"a row missing a column",
         [] {
             std::vector<Values> rows = one(Values().set("title", "a").set("views", 1));
             rows.push_back(Values().set("title", "b").set("views", 2));
             rows.push_back(Values().set("title", "c"));
             return insert("posts", std::move(rows));
         },
         {"error: row 3 of the insert has different columns than row 1", "=", "=", "="}},
        {"a row with another column",
         [] {
             std::vector<Values> rows = one(Values().set("title", "a"));
             rows.push_back(Values().set("body", "b"));
             return insert("posts", std::move(rows));
         },
         {"error: row 2 of the insert has different columns than row 1", "=", "=", "="}},
        {"a row with an extra column",
         [] {
             std::vector<Values> rows = one(Values().set("title", "a"));
             rows.push_back(Values().set("title", "b").set("body", "c"));
             return insert("posts", std::move(rows));
         },
         {"error: row 2 of the insert has different columns than row 1", "=", "=", "="}},
        {"a JSON path column", [] { return insert("posts", one(Values().set("meta->a", 1))); },
         {"error: insert columns can't have JSON paths", "=", "=", "="}},
        {"the star", [] { return insert("posts", one(Values().set("*", 1))); },
         {"error: can't assign a value to `*`", "=", "=", "="}},
        {"a subquery target", [] { return Operation(Operation::Insert{subquery(), one(Values().set("a", 1)), {}, {}}); },
         {"error: `insert` needs a table, not a subquery, a union, or raw SQL", "=", "=", "="}},
    };
    expect_all(cases);
}

TEST(CompileInsert, ConflictsAndReturning) {
    const WriteCase cases[] = {
        {"ignore", [] { return insert("users", one(Values().set("email", "a")), Conflict{Conflict::Ignore{}}); },
         {"insert into \"users\" (\"email\") values ($1) on conflict do nothing", "insert ignore into `users` (`email`) values (?)",
          "=", "insert or ignore into `users` (`email`) values (?)"}},
        {"upsert",
         [] {
             return insert("users", one(Values().set("email", "a").set("name", "n")),
                           upsert({col("email")}, Values().set("name", excluded("name")).set("visits", col("visits"))));
         },
         {"insert into \"users\" (\"email\", \"name\") values ($1, $2) on conflict (\"email\") do update set \"name\" = "
          "\"excluded\".\"name\", \"visits\" = \"visits\"",
          "insert into `users` (`email`, `name`) values (?, ?) as `excluded` on duplicate key update `name` = "
          "`excluded`.`name`, `visits` = `visits`",
          "insert into `users` (`email`, `name`) values (?, ?) on duplicate key update `name` = values(`name`), `visits` = `visits`",
          "insert into `users` (`email`, `name`) values (?, ?) on conflict (`email`) do update set `name` = "
          "`excluded`.`name`, `visits` = `visits`"}},
        {"upsert on two keys with JSON-path assignments",
         [] {
             return insert("users", one(Values().set("a", 1).set("b", 2)),
                           upsert({col("a"), col("b")}, Values().set("meta->seen", true)));
         },
         {"insert into \"users\" (\"a\", \"b\") values ($1, $2) on conflict (\"a\", \"b\") do update set \"meta\" = "
          "jsonb_set(\"meta\"::jsonb, '{\"seen\"}', $3)",
          "insert into `users` (`a`, `b`) values (?, ?) as `excluded` on duplicate key update `meta` = json_set(`meta`, "
          "'$.\"seen\"', true)",
          "insert into `users` (`a`, `b`) values (?, ?) on duplicate key update `meta` = json_set(`meta`, '$.\"seen\"', true)",
          "insert into `users` (`a`, `b`) values (?, ?) on conflict (`a`, `b`) do update set `meta` = json_set(`meta`, "
          "'$.\"seen\"', json(?))"}},
        {"upsert without keys", [] { return insert("u", one(Values().set("a", 1)), upsert({}, Values().set("a", 2))); },
         {"error: `upsert` needs at least one `unique_by` column", "=", "=", "="}},
        {"upsert without updates", [] { return insert("u", one(Values().set("a", 1)), upsert({col("a")}, Values())); },
         {"error: `upsert` needs at least one column to update", "=", "=", "="}},
        {"returning a column",
         [] { return insert("posts", one(Values().set("title", "a")), {}, Returning{Returning::Column{"id"}}); },
         {"insert into \"posts\" (\"title\") values ($1) returning \"id\"", "insert into `posts` (`title`) values (?)", "=",
          "insert into `posts` (`title`) values (?) returning `id`"}},
        {"returning the row", [] { return insert("posts", one(Values().set("title", "a")), {}, Returning{Returning::All{}}); },
         {"insert into \"posts\" (\"title\") values ($1) returning *", "error: MySQL can't return an inserted row",
          "insert into `posts` (`title`) values (?) returning *", "="}},
    };
    expect_all(cases);
}

TEST(CompileInsert, InsertSelect) {
    auto using_ = [](std::vector<Expr> columns) {
        return [columns] {
            return Operation(Operation::InsertUsing{Source::table("posts as p"), columns,
                                                    filtered("drafts", {col("ready").eq(true)})});
        };
    };
    const WriteCase cases[] = {
        {"columns", using_({col("title"), col("drafts.body")}),
         {"insert into \"posts\" (\"title\", \"body\") select * from \"drafts\" where \"ready\" = $1",
          "insert into `posts` (`title`, `body`) select * from `drafts` where `ready` = ?", "=", "="}},
        {"no columns", using_({}),
         {"insert into \"posts\" select * from \"drafts\" where \"ready\" = $1",
          "insert into `posts` select * from `drafts` where `ready` = ?", "=", "="}},
        {"a JSON path", using_({col("meta->a")}), {"error: insert columns can't have JSON paths", "=", "=", "="}},
        {"the star", using_({col("*")}), {"error: `insert_using` columns must be column names", "=", "=", "="}},
        {"a value", using_({Expr("title")}), {"error: `insert_using` columns must be column names", "=", "=", "="}},
    };
    expect_all(cases);
}

TEST(CompileUpdate, AssignmentsAndFilters) {
    const WriteCase cases[] = {
        {"filtered",
         [] {
             return update(filtered("posts as p", {col("p.id").eq(5), col("a").eq(1).or_(col("b").is_null())}),
                           Values().set("title", "t").set("p.views", binary_add()));
         },
         {"update \"posts\" as \"p\" set \"title\" = $1, \"views\" = \"views\" + $2 where \"p\".\"id\" = $3 and (\"a\" = $4 "
          "or \"b\" is null)",
          "update `posts` as `p` set `title` = ?, `views` = `views` + ? where `p`.`id` = ? and (`a` = ? or `b` is null)",
          "=", "="}},
        {"no assignments", [] { return update("posts", Values()); }, {"error: `update` needs at least one column", "=", "=", "="}},
        {"the star", [] { return update("posts", Values().set("posts.*", 1)); },
         {"error: can't assign a value to `*`", "=", "=", "="}},
        {"a raw target", [] { return update(Select(Source(Raw::sql("posts"))), Values().set("a", 1)); },
         {"error: `update` needs a table, not a subquery, a union, or raw SQL", "=", "=", "="}},
        {"a value and JSON paths of one column",
         [] { return update("posts", Values().set("title", "t").set("meta->a", 1).set("meta", "{}")); },
         {"error: `meta` can't be assigned a value and JSON paths in one statement", "=", "=", "="}},
        {"a bad JSON key", [] { return update("posts", Values().set("meta->a b", 1)); },
         {"error: JSON path key `a b` must contain only letters, digits, `_`, and `-`", "=", "=", "="}},
    };
    expect_all(cases);
}

TEST(CompileUpdate, JsonPathAssignmentsMergePerColumn) {
    const WriteCase cases[] = {
        {"two paths of one column around a plain assignment",
         [] {
             return update("posts", Values()
                                        .set("options->a->b", 1)
                                        .set("title", "t")
                                        .set("posts.options->tags[0]", "x")
                                        .set("options->on", false)
                                        .set("options->doc", json("{\"k\":[1]}"))
                                        .set("options->n", col("views")));
         },
         {"update \"posts\" set \"options\" = jsonb_set(jsonb_set(jsonb_set(jsonb_set(jsonb_set(\"options\"::jsonb, "
          "'{\"a\",\"b\"}', $1), '{\"tags\",0}', $2), '{\"on\"}', $3), '{\"doc\"}', $4), '{\"n\"}', to_jsonb(\"views\")), "
          "\"title\" = $5",
          "update `posts` set `options` = json_set(`options`, '$.\"a\".\"b\"', ?, '$.\"tags\"[0]', ?, '$.\"on\"', false, "
          "'$.\"doc\"', json_extract(?, '$'), '$.\"n\"', `views`), `title` = ?",
          "=",
          "update `posts` set `options` = json_set(`options`, '$.\"a\".\"b\"', json(?), '$.\"tags\"[0]', json(?), "
          "'$.\"on\"', json(?), '$.\"doc\"', json(?), '$.\"n\"', `views`), `title` = ?"}},
        {"two columns", [] { return update("posts", Values().set("a->x", 1).set("b->y", 2)); },
         {"update \"posts\" set \"a\" = jsonb_set(\"a\"::jsonb, '{\"x\"}', $1), \"b\" = jsonb_set(\"b\"::jsonb, '{\"y\"}', $2)",
          "update `posts` set `a` = json_set(`a`, '$.\"x\"', ?), `b` = json_set(`b`, '$.\"y\"', ?)", "=",
          "update `posts` set `a` = json_set(`a`, '$.\"x\"', json(?)), `b` = json_set(`b`, '$.\"y\"', json(?))"}},
    };
    expect_all(cases);
}

TEST(CompileUpdate, JsonPathValuesAreBoundAsJson) {
    auto make = [] { return update("posts", Values().set("options->a", 1).set("options->b", "x").set("title", "t")); };
    auto pg = compile(Dialect::postgresql, make());
    ASSERT_TRUE(pg);
    EXPECT_EQ(pg->values, (std::vector<Value>{json("1"), json("\"x\""), Value("t")}));
    auto sqlite = compile(Dialect::sqlite, make());
    ASSERT_TRUE(sqlite);
    EXPECT_EQ(sqlite->values, (std::vector<Value>{Value("1"), Value("\"x\""), Value("t")}));
    auto mysql = compile(Dialect::mysql, make());
    ASSERT_TRUE(mysql);
    EXPECT_EQ(mysql->values, (std::vector<Value>{Value(std::int32_t{1}), Value("x"), Value("t")}));
}

TEST(CompileInsert, RowValuesFollowTheFirstRowsColumns) {
    std::vector<Values> rows = one(Values().set("title", "a").set("views", 1));
    rows.push_back(Values().set("views", 2).set("title", "b"));
    auto compiled = compile(Dialect::sqlite, insert("posts", std::move(rows)));
    ASSERT_TRUE(compiled);
    EXPECT_EQ(compiled->values, (std::vector<Value>{Value("a"), Value(std::int32_t{1}), Value("b"), Value(std::int32_t{2})}));
}

TEST(CompileDelete, FiltersAndAliases) {
    auto remove = [](Select query) { return [query] { return Operation(Operation::Delete{query}); }; };
    Select ordered(Source::table("posts"));
    ordered.order_by.push_back(col("id").desc());
    ordered.limit = 1;
    Select joined(Source::table("posts"));
    joined.joins.push_back(Join{Source::table("users"), JoinKind::cross()});
    joined.order_by.push_back(col("id").desc());
    Select having(Source::table("posts"));
    having.having.push_back(Condition::always());
    Select limited(Source::table("posts"));
    limited.limit = 1;
    Select offset(Source::table("posts"));
    offset.offset = 1;
    const WriteCase cases[] = {
        {"filtered", remove(filtered("posts", {col("id").eq(1), col("draft").eq(true)})),
         {"delete from \"posts\" where \"id\" = $1 and \"draft\" = $2", "delete from `posts` where `id` = ? and `draft` = ?",
          "=", "="}},
        {"aliased", remove(filtered("posts as p", {col("p.id").eq(1)})),
         {"delete from \"posts\" as \"p\" where \"p\".\"id\" = $1", "delete `p` from `posts` as `p` where `p`.`id` = ?", "=",
          "delete from `posts` as `p` where `p`.`id` = ?"}},
        {"all rows", remove(Select(Source::table("posts"))), {"delete from \"posts\"", "delete from `posts`", "=", "="}},
        {"order before limit", remove(ordered),
         {"error: `delete` can't use `order_by`; filter with a subquery instead", "=", "=", "="}},
        {"a join first", remove(joined), {"error: `delete` can't use a join; filter with a subquery instead", "=", "=", "="}},
        {"having", remove(having), {"error: `delete` can't use `having`; filter with a subquery instead", "=", "=", "="}},
        {"limit", remove(limited), {"error: `delete` can't use `limit`; filter with a subquery instead", "=", "=", "="}},
        {"offset", remove(offset), {"error: `delete` can't use `offset`; filter with a subquery instead", "=", "=", "="}},
        {"a subquery", remove(Select(subquery())),
         {"error: `delete` needs a table, not a subquery, a union, or raw SQL", "=", "=", "="}},
    };
    expect_all(cases);
    EXPECT_EQ(text_of(compile(Dialect::sqlite, update(std::move(ordered), Values().set("a", 1)))),
              "error: `update` can't use `order_by`; filter with a subquery instead");
}

TEST(CompileTruncate, PerDialect) {
    auto truncate = [](std::string_view table) { return [table] { return Operation(Operation::Truncate{Source::table(table)}); }; };
    const WriteCase cases[] = {
        {"table", truncate("main.posts as p"),
         {"truncate \"main\".\"posts\" restart identity cascade", "truncate table `main`.`posts`", "=",
          "delete from `main`.`posts`"}},
        {"a union", [] { return Operation(Operation::Truncate{Source::Union{false, {}}}); },
         {"error: `truncate` needs a table, not a subquery, a union, or raw SQL", "=", "=", "="}},
    };
    expect_all(cases);
}

}  // namespace
}  // namespace halvern::db::builder::compile
