/*
 * Builds the golden cases for compiling write operations into SQL text: inserts, inserts from a
 * select, updates, deletes and truncates. Each case pairs a name with a lambda that constructs an
 * `Operation`, plus four expected outputs, one per dialect; an expected failure is text starting
 * with `error: `. Each `compile_*` function returns one group's cases, and `write_groups` at the
 * end lists those functions under their group names, so a new group must be added there as well.
 * The local helper lambdas capture their inputs by copy and build a fresh operation on every call.
 */
#include "db/builder/compiled_statement.hpp"
#include "db/builder/golden_cases.hpp"

namespace halvern::db::builder::compile::golden {

using backend::Dialect;
using execute::Conflict;
using execute::Operation;
using execute::Returning;
using neutral::value::Value;
using goldens::json;
using WriteCase = Case<Operation>;

std::vector<WriteCase> compile_insert_rows_columns_and_targets() {
    // Expectations come in a fixed order: first the one with `$n` placeholders and double-quoted
    // names, then three with `?` and backticks. An `=` repeats the entry before it. This first
    // case shows the column list following `set` order.
    return {
        {"one row", [] { return insert("posts", one(Values().set("title", "a").set("views", 1))); },
         {"insert into \"posts\" (\"title\", \"views\") values ($1, $2)", "insert into `posts` (`title`, `views`) values (?, ?)",
          "=", "="}},
        {"rows in the first row's order",
         [] {
             // `one` wraps a single row in a vector, so more rows can be appended.
             std::vector<Values> rows = one(Values().set("title", "a").set("views", 1));
             // This row sets `views` before `title`, yet both rows render under `(title, views)`:
             // the column list follows the first row.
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
             // With one empty row, the first and last dialects write `default values` and the
             // middle two write `() values ()`.
             std::vector<Values> rows = one(Values());
             // A second empty row turns the first and last expectations into the several-rows
             // error. The middle two still write `() values (), ()`.
             rows.emplace_back();
             return insert("posts", std::move(rows));
         },
         {"error: an insert of several rows needs at least one column", "insert into `posts` () values (), ()", "=",
          "error: an insert of several rows needs at least one column"}},
        {"a row missing a column",
         [] {
             // Row 2 matches row 1, so the check goes on to row 3. Rows are counted from 1 in the
             // message.
             std::vector<Values> rows = one(Values().set("title", "a").set("views", 1));
             rows.push_back(Values().set("title", "b").set("views", 2));
             // Row 3 lacks `views`, so it holds a subset of row 1's columns.
             rows.push_back(Values().set("title", "c"));
             return insert("posts", std::move(rows));
         },
         {"error: row 3 of the insert has different columns than row 1", "=", "=", "="}},
        {"a row with another column",
         [] {
             std::vector<Values> rows = one(Values().set("title", "a"));
             // This row has the same column count as row 1 but another name, so a count check
             // alone would not catch it.
             rows.push_back(Values().set("body", "b"));
             return insert("posts", std::move(rows));
         },
         {"error: row 2 of the insert has different columns than row 1", "=", "=", "="}},
        {"a row with an extra column",
         [] {
             std::vector<Values> rows = one(Values().set("title", "a"));
             // A superset of row 1's columns is rejected too. Every row needs exactly row 1's
             // columns, not merely those columns plus others.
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
}

// Conflict handling and `returning`. Ignore becomes `on conflict do nothing`, `insert ignore` or
// `insert or ignore` depending on the dialect. An upsert with no keys or no updates fails the same
// way in every dialect.
std::vector<WriteCase> compile_insert_conflicts_and_returning() {
    return {
        {"ignore", [] { return insert("users", one(Values().set("email", "a")), Conflict{Conflict::Ignore{}}); },
         {"insert into \"users\" (\"email\") values ($1) on conflict do nothing", "insert ignore into `users` (`email`) values (?)",
          "=", "insert or ignore into `users` (`email`) values (?)"}},
        {"upsert",
         [] {
             // `excluded("name")` names the incoming row. It renders as `"excluded"."name"` in the
             // first dialect, through an added `as \`excluded\`` row alias in the second, and as
             // `values(\`name\`)` in the third. Unlike insert columns, `users.visits` keeps its
             // table qualifier on the right of an assignment.
             return insert("users", one(Values().set("email", "a").set("name", "n")),
                           upsert({col("email")}, Values().set("name", excluded("name")).set("visits", col("users.visits"))));
         },
         {"insert into \"users\" (\"email\", \"name\") values ($1, $2) on conflict (\"email\") do update set \"name\" = "
          "\"excluded\".\"name\", \"visits\" = \"users\".\"visits\"",
          "insert into `users` (`email`, `name`) values (?, ?) as `excluded` on duplicate key update `name` = "
          "`excluded`.`name`, `visits` = `users`.`visits`",
          "insert into `users` (`email`, `name`) values (?, ?) on duplicate key update `name` = values(`name`), "
          "`visits` = `users`.`visits`",
          "insert into `users` (`email`, `name`) values (?, ?) on conflict (`email`) do update set `name` = "
          "`excluded`.`name`, `visits` = `users`.`visits`"}},
        {"upsert on two keys with JSON-path assignments",
         [] {
             // The two `unique_by` keys are listed in order. The JSON-path assignment becomes a
             // set on its column, read from `"users"."meta"` in the first dialect. The boolean
             // binds as `$3` there, is written inline as `true` in the middle two, and binds
             // through `json(?)` in the last.
             return insert("users", one(Values().set("a", 1).set("b", 2)),
                           upsert({col("a"), col("b")}, Values().set("meta->seen", true)));
         },
         {"insert into \"users\" (\"a\", \"b\") values ($1, $2) on conflict (\"a\", \"b\") do update set \"meta\" = "
          "jsonb_set(\"users\".\"meta\"::jsonb, '{\"seen\"}', $3)",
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
}

// Covers inserts from a select. Target columns must be plain column names. Their qualifiers and
// the target alias are dropped, and an empty list writes no column list at all.
std::vector<WriteCase> compile_insert_insert_select() {
    // `picked`: the select's columns (all of them when empty).
    auto using_ = [](std::vector<Expr> columns, std::vector<Expr> picked = {}) {
        // The select is rebuilt on each call, so every run starts from the same unmodified query.
        return [columns, picked] {
            // `ready = true` binds as `$1`, the only parameter in the `using_` cases.
            Select drafts = filtered("drafts", {col("ready").eq(true)});
            // With `picked` empty, the select gets no columns and renders as `select *`.
            for (const Expr& column : picked) drafts.columns.emplace_back(column);
            // `posts as p` shows that the alias is not written for this form. `drafts.body` is
            // written as plain `body`.
            return Operation(Operation::InsertUsing{Source::table("posts as p"), columns, std::move(drafts)});
        };
    };
    // Bound values inserted only while the `runs` row they belong to is in the wanted state; the
    // row is locked for share where the server locks rows.
    auto guarded = [](Conflict conflict, bool filter) {
        // Passing `filter` false leaves the select without a condition, which changes the last
        // dialect's upsert output.
        return [conflict, filter] {
            Select owner(Source::table("runs"));
            // `r` and `running` are bound values, numbered after the selected ones as `$4` and
            // `$5`.
            if (filter) owner.filter.push_back(col("id").eq("r").and_(col("status").eq("running")));
            // An `Expr` built from a string is a value, not a column, so these three bind as `$1`
            // to `$3`. The `a value` case relies on the same rule to be rejected as a target
            // column.
            owner.columns.emplace_back(Expr("r"));
            owner.columns.emplace_back(Expr("a"));
            owner.columns.emplace_back(Expr("done"));
            // The share lock renders as `for share` in the first dialect and `lock in share mode`
            // in the middle two. The last omits it. It is written before the conflict clause.
            owner.lock = Lock{Lock::Strength::share, Lock::Wait::block};
            // The three target columns line up with the three selected values.
            return Operation(Operation::InsertUsing{Source::table("steps"), {col("run_id"), col("name"), col("status")},
                                                    std::move(owner), conflict});
        };
    };
    // With no filter, the last dialect's upsert gains `where true` before `on conflict`. An upsert
    // with no updates is still an error, even though the target and select are valid.
    return {
        {"columns", using_({col("title"), col("drafts.body")}, {col("title"), col("body")}),
         {"insert into \"posts\" (\"title\", \"body\") select \"title\", \"body\" from \"drafts\" where \"ready\" = $1",
          "insert into `posts` (`title`, `body`) select `title`, `body` from `drafts` where `ready` = ?", "=", "="}},
        {"no columns", using_({}),
         {"insert into \"posts\" select * from \"drafts\" where \"ready\" = $1",
          "insert into `posts` select * from `drafts` where `ready` = ?", "=", "="}},
        {"a JSON path", using_({col("meta->a")}), {"error: insert columns can't have JSON paths", "=", "=", "="}},
        {"the star", using_({col("*")}), {"error: `insert_using` columns must be column names", "=", "=", "="}},
        {"a value", using_({Expr("title")}), {"error: `insert_using` columns must be column names", "=", "=", "="}},
        {"values selected where a row holds, skipping a collision", guarded(Conflict{Conflict::Ignore{}}, true),
         {"insert into \"steps\" (\"run_id\", \"name\", \"status\") select $1, $2, $3 from \"runs\" where \"id\" = $4 and \"status\" = $5 for share on conflict do nothing",
          "insert ignore into `steps` (`run_id`, `name`, `status`) select ?, ?, ? from `runs` where `id` = ? and `status` = ? lock in share mode", "=",
          "insert or ignore into `steps` (`run_id`, `name`, `status`) select ?, ?, ? from `runs` where `id` = ? and `status` = ?"}},
        {"values selected where a row holds, updating a collision",
         guarded(upsert({col("run_id"), col("name")}, Values().set("status", excluded("status"))), true),
         {"insert into \"steps\" (\"run_id\", \"name\", \"status\") select $1, $2, $3 from \"runs\" where \"id\" = $4 and \"status\" = $5 for share"
          " on conflict (\"run_id\", \"name\") do update set \"status\" = \"excluded\".\"status\"",
          "insert into `steps` (`run_id`, `name`, `status`) select ?, ?, ? from `runs` where `id` = ? and `status` = ? lock in share mode"
          " on duplicate key update `status` = values(`status`)",
          "=", "insert into `steps` (`run_id`, `name`, `status`) select ?, ?, ? from `runs` where `id` = ? and `status` = ? on conflict (`run_id`, `name`) do update set `status` = `excluded`.`status`"}},
        {"an upsert from a select without a filter",
         guarded(upsert({col("run_id"), col("name")}, Values().set("status", excluded("status"))), false),
         {"insert into \"steps\" (\"run_id\", \"name\", \"status\") select $1, $2, $3 from \"runs\" for share"
          " on conflict (\"run_id\", \"name\") do update set \"status\" = \"excluded\".\"status\"",
          "insert into `steps` (`run_id`, `name`, `status`) select ?, ?, ? from `runs` lock in share mode"
          " on duplicate key update `status` = values(`status`)",
          "=", "insert into `steps` (`run_id`, `name`, `status`) select ?, ?, ? from `runs` where true on conflict (`run_id`, `name`) do update set `status` = `excluded`.`status`"}},
        {"an upsert without updates", guarded(upsert({col("run_id")}, Values()), true),
         {"error: `upsert` needs at least one column to update", "=", "=", "="}},
    };
}

// Covers update assignments and filters. Bad targets and bad assignments fail the same way in
// every dialect.
std::vector<WriteCase> compile_update_assignments_and_filters() {
    return {
        {"filtered",
         [] {
             // Parameters number the assignments first, then the filters: `t` is `$1`, the added
             // value `$2`, `5` is `$3`, `1` is `$4`. Filter entries are joined with `and`, and the
             // `or` inside is parenthesized. The `p.` qualifier is dropped from the assignment
             // target but kept in the filter.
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
}

// All JSON-path assignments to one column fold into a single assignment, with the sets nested in
// the order the paths were given.
std::vector<WriteCase> compile_update_json_path_assignments_merge_per_column() {
    return {
        {"two paths of one column around a plain assignment",
         [] {
             // `options` paths come before and after `title`, yet `options` is assigned once,
             // ahead of `title`. Missing parents are created before the leaves: an object for `a`
             // (needed by `a->b`) and an array for `tags` (needed by `tags[0]`). The first dialect
             // does this with `coalesce` and the middle two with `json_insert`; the last writes no
             // parents. The JSON literal binds as `$4`, read through `json_extract(?, '$')` in the
             // middle two. The column becomes `to_jsonb("views")` in the first dialect.
             return update("posts", Values()
                                        .set("options->a->b", 1)
                                        .set("title", "t")
                                        .set("posts.options->tags[0]", "x")
                                        .set("options->on", false)
                                        .set("options->doc", json("{\"k\":[1]}"))
                                        .set("options->n", col("views")));
         },
         {"update \"posts\" set \"options\" = jsonb_set(jsonb_set(jsonb_set(jsonb_set(jsonb_set(jsonb_set(jsonb_set("
          "\"options\"::jsonb, '{\"a\"}', coalesce(\"options\"::jsonb #> '{\"a\"}', '{}')), '{\"tags\"}', "
          "coalesce(\"options\"::jsonb #> '{\"tags\"}', '[]')), '{\"a\",\"b\"}', $1), '{\"tags\",0}', $2), '{\"on\"}', $3), "
          "'{\"doc\"}', $4), '{\"n\"}', to_jsonb(\"views\")), \"title\" = $5",
          "update `posts` set `options` = json_set(json_insert(`options`, '$.\"a\"', json_object(), '$.\"tags\"', "
          "json_array()), '$.\"a\".\"b\"', ?, '$.\"tags\"[0]', ?, '$.\"on\"', false, '$.\"doc\"', json_extract(?, '$'), "
          "'$.\"n\"', `views`), `title` = ?",
          "=",
          "update `posts` set `options` = json_set(`options`, '$.\"a\".\"b\"', json(?), '$.\"tags\"[0]', json(?), "
          "'$.\"on\"', json(?), '$.\"doc\"', json(?), '$.\"n\"', `views`), `title` = ?"}},
        {"missing parents are made once, shallow before deep",
         [] { return update("posts", Values().set("o->a->b->c", 1).set("o->a->d", 2).set("o->a->b->e", 3)); },
         {"update \"posts\" set \"o\" = jsonb_set(jsonb_set(jsonb_set(jsonb_set(jsonb_set(\"o\"::jsonb, '{\"a\"}', "
          "coalesce(\"o\"::jsonb #> '{\"a\"}', '{}')), '{\"a\",\"b\"}', coalesce(\"o\"::jsonb #> '{\"a\",\"b\"}', '{}')), "
          "'{\"a\",\"b\",\"c\"}', $1), '{\"a\",\"d\"}', $2), '{\"a\",\"b\",\"e\"}', $3)",
          "update `posts` set `o` = json_set(json_insert(`o`, '$.\"a\"', json_object(), '$.\"a\".\"b\"', json_object()), "
          "'$.\"a\".\"b\".\"c\"', ?, '$.\"a\".\"d\"', ?, '$.\"a\".\"b\".\"e\"', ?)",
          "=",
          "update `posts` set `o` = json_set(`o`, '$.\"a\".\"b\".\"c\"', json(?), '$.\"a\".\"d\"', json(?), "
          "'$.\"a\".\"b\".\"e\"', json(?))"}},
        {"two columns", [] { return update("posts", Values().set("meta->x", 1).set("options->y", 2)); },
         {"update \"posts\" set \"meta\" = jsonb_set(\"meta\"::jsonb, '{\"x\"}', $1), \"options\" = "
          "jsonb_set(\"options\"::jsonb, '{\"y\"}', $2)",
          "update `posts` set `meta` = json_set(`meta`, '$.\"x\"', ?), `options` = json_set(`options`, '$.\"y\"', ?)", "=",
          "update `posts` set `meta` = json_set(`meta`, '$.\"x\"', json(?)), `options` = json_set(`options`, '$.\"y\"', "
          "json(?))"}},
    };
}

// Covers delete filters and aliases. Each shape check gives the same error in every dialect.
std::vector<WriteCase> compile_delete_filters_and_aliases() {
    // `remove` holds its own copy of the query, so each run builds the delete from an unchanged
    // select.
    auto remove = [](Select query) { return [query] { return Operation(Operation::Delete{query}); }; };
    // This query has both `order_by` and `limit`, and the expected error names `order_by`, so that
    // check comes before the limit check.
    Select ordered(Source::table("posts"));
    ordered.order_by.push_back(col("id").desc());
    ordered.limit = 1;
    // This query has a join and an `order_by`. The error names the join, so joins are checked
    // first.
    Select joined(Source::table("posts"));
    joined.joins.push_back(Join{Source::table("users"), JoinKind::cross()});
    joined.order_by.push_back(col("id").desc());
    Select having(Source::table("posts"));
    // `having` is rejected even when its only condition is always true.
    having.having.push_back(Condition::always());
    Select limited(Source::table("posts"));
    // A limit alone is rejected, independent of `order_by`.
    limited.limit = 1;
    Select offset(Source::table("posts"));
    offset.offset = 1;
    // With an alias, the middle two write `delete \`p\` from`, naming the alias as what is
    // deleted.
    return {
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
}

// Truncate drops the alias in every dialect. The first adds `restart identity cascade`, and the
// last writes a `delete from` instead.
std::vector<WriteCase> compile_truncate_per_dialect() {
    // `table` is captured by value as a view and refers to the string literal passed to `truncate`
    // below.
    auto truncate = [](std::string_view table) { return [table] { return Operation(Operation::Truncate{Source::table(table)}); }; };
    return {
        {"table", truncate("main.posts as p"),
         {"truncate \"main\".\"posts\" restart identity cascade", "truncate table `main`.`posts`", "=",
          "delete from `main`.`posts`"}},
        {"a union", [] { return Operation(Operation::Truncate{Source::Union{false, {}}}); },
         {"error: `truncate` needs a table, not a subquery, a union, or raw SQL", "=", "=", "="}},
    };
}

// Each group name is paired with its case function itself, uncalled, so building the cases is left
// to the code that reads the groups.
std::vector<Group<Operation>> write_groups() {
    return {
        {"CompileInsert.RowsColumnsAndTargets", compile_insert_rows_columns_and_targets},
        {"CompileInsert.ConflictsAndReturning", compile_insert_conflicts_and_returning},
        {"CompileInsert.InsertSelect", compile_insert_insert_select},
        {"CompileUpdate.AssignmentsAndFilters", compile_update_assignments_and_filters},
        {"CompileUpdate.JsonPathAssignmentsMergePerColumn", compile_update_json_path_assignments_merge_per_column},
        {"CompileDelete.FiltersAndAliases", compile_delete_filters_and_aliases},
        {"CompileTruncate.PerDialect", compile_truncate_per_dialect},
    };
}

}  // namespace halvern::db::builder::compile::golden
