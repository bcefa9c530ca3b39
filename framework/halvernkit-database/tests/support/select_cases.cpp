/*
 * Golden cases for the query builder: each case names a scenario, builds a `Select` in a lambda,
 * and lists the text expected from each dialect. The expected texts line up as PostgreSQL, MySQL,
 * MariaDB and SQLite, as the dialect names in the error messages show. An entry "=" repeats the
 * entry before it. A compile failure is expected as "error: " plus its message. The `compile_*`
 * functions each return one group's cases, and `select_groups` pairs each of them with a test
 * name. `from`, `where`, `with_filter` and `selecting` seed the `Select`; per the expected text,
 * `where` and `selecting` read from "t".
 */
#include "db/builder/golden_cases.hpp"

namespace halvern::db::builder::compile::golden {

using backend::Dialect;
using execute::Operation;
using neutral::value::Kind;
using neutral::value::Value;
using SelectCase = Case<Select>;

// Covers select lists, aliases, join kinds, subquery and raw sources, and how several filters
// combine.
std::vector<SelectCase> compile_select_lists_sources_joins_and_filters() {
    return {
        {"bare", [] { return from("posts"); }, {"select * from \"posts\"", "select * from `posts`", "=", "="}},
        {"items and aliases",
         [] {
             // The source string is split into schema, table and alias, and each part is quoted
             // separately: "main"."posts" as "p".
             Select s = from("main.posts as p");
             s.distinct = true;
             // Each dialect doubles only its own quote character inside an identifier. PostgreSQL
             // turns t"x`y into "t""x`y"; MySQL turns it into `t"x``y`. The star in "p.*" stays
             // unquoted.
             s.columns = {Selection(col("p.id")), col("title").alias("t\"x`y"), Selection(col("p.*"))};
             return s;
         },
         {"select distinct \"p\".\"id\", \"title\" as \"t\"\"x`y\", \"p\".* from \"main\".\"posts\" as \"p\"",
          "select distinct `p`.`id`, `title` as `t\"x``y`, `p`.* from `main`.`posts` as `p`", "=", "="}},
        {"joins",
         [] {
             Select s = from("posts");
             // A column compared with a column stays a column reference, while the literal 1 in
             // the next join becomes a parameter ($1 or ?).
             s.joins.push_back(Join{Source::table("users as u"), JoinKind::inner(col("u.id").eq(col("posts.user_id")))});
             s.joins.push_back(Join{Source::table("tags"), JoinKind::left(col("tags.id").eq(1))});
             // `Condition::always()` renders as "on 1 = 1", so a right join still gets the `on`
             // clause it needs.
             s.joins.push_back(Join{Source::table("x"), JoinKind::right(Condition::always())});
             // A cross join takes no `on` clause. A subquery source is parenthesised and given its
             // alias.
             s.joins.push_back(Join{Source(Source::Subquery{from("y"), "sub"}), JoinKind::cross()});
             return s;
         },
         {"select * from \"posts\" inner join \"users\" as \"u\" on \"u\".\"id\" = \"posts\".\"user_id\" left join "
          "\"tags\" on \"tags\".\"id\" = $1 right join \"x\" on 1 = 1 cross join (select * from \"y\") as \"sub\"",
          "select * from `posts` inner join `users` as `u` on `u`.`id` = `posts`.`user_id` left join `tags` on "
          "`tags`.`id` = ? right join `x` on 1 = 1 cross join (select * from `y`) as `sub`",
          "=", "="}},
        {"an any among filters is parenthesised",
         [] {
             Select s = where(col("a").eq(1));
             // Filters are ANDed together, and an OR among them is parenthesised to keep its
             // meaning. Parameters are numbered in order of appearance, so a, b and c take $1, $2
             // and $3.
             s.filter.push_back(col("b").eq(2).or_(col("c").eq(3)));
             return s;
         },
         {"select * from \"t\" where \"a\" = $1 and (\"b\" = $2 or \"c\" = $3)",
          "select * from `t` where `a` = ? and (`b` = ? or `c` = ?)", "=", "="}},
        {"a single any is not", [] { return where(col("b").eq(2).or_(col("c").eq(3))); },
         {"select * from \"t\" where \"b\" = $1 or \"c\" = $2", "select * from `t` where `b` = ? or `c` = ?", "=", "="}},
        {"grouping",
         [] {
             Select s = from("t");
             // `count(col("*"))` renders as count(*), with the star left unquoted.
             s.columns = {Selection(col("a")), count(col("*")).alias("n")};
             s.group_by = {col("a"), col("b")};
             // The HAVING bound 1 is bound as a parameter, like any literal in a filter.
             s.having.push_back(count(col("*")).compare(1, CompareOp::gt));
             return s;
         },
         {"select \"a\", count(*) as \"n\" from \"t\" group by \"a\", \"b\" having count(*) > $1",
          "select `a`, count(*) as `n` from `t` group by `a`, `b` having count(*) > ?", "=", "="}},
        {"subquery and raw sources",
         [] {
             // A `Select` can be built directly from a `Source`; the subquery's own parameter is
             // still numbered $1.
             Select s(Source(Source::Subquery{with_filter("posts", col("id").eq(1)), "s"}));
             // Raw SQL is copied verbatim, with no quoting, parentheses or alias added.
             s.joins.push_back(Join{Source(Raw::sql("(select 1 as n) g")), JoinKind::cross()});
             return s;
         },
         {"select * from (select * from \"posts\" where \"id\" = $1) as \"s\" cross join (select 1 as n) g",
          "select * from (select * from `posts` where `id` = ?) as `s` cross join (select 1 as n) g", "=", "="}},
    };
}

// Each member of a union is parenthesised on PostgreSQL, MySQL and MariaDB. SQLite instead wraps
// each member as "select * from (...)", with no parentheses around the member itself. The first
// argument of `union_of` selects "union all" over "union".
std::vector<SelectCase> compile_select_unions() {
    return {
        {"union all", [] { return Select(union_of(true, {from("a"), with_filter("b", col("x").eq(1))})); },
         {"(select * from \"a\") union all (select * from \"b\" where \"x\" = $1)",
          "(select * from `a`) union all (select * from `b` where `x` = ?)", "=",
          "select * from (select * from `a`) union all select * from (select * from `b` where `x` = ?)"}},
        {"ordered by a qualified column",
         [] {
             Select s(union_of(false, {from("a"), from("b")}));
             // After a union, the ordering column loses its qualifier: "a.id" renders as "id". The
             // limit 5 is written inline, not as a parameter.
             s.order_by.push_back(col("a.id").desc());
             s.limit = 5;
             return s;
         },
         {"(select * from \"a\") union (select * from \"b\") order by \"id\" desc limit 5",
          "(select * from `a`) union (select * from `b`) order by `id` desc limit 5", "=",
          "select * from (select * from `a`) union select * from (select * from `b`) order by `id` desc limit 5"}},
        {"as a source",
         [] {
             // Setting columns turns the union into a derived table aliased by the first member's
             // alias "p". That is why "p.id" keeps its qualifier here, unlike the ordered case
             // above.
             Select s(union_of(false, {from("posts as p"), from("drafts")}));
             s.columns.emplace_back(col("p.id"));
             s.order_by.push_back(col("p.id").asc());
             return s;
         },
         {"select \"p\".\"id\" from ((select * from \"posts\" as \"p\") union (select * from \"drafts\")) as \"p\" order by \"p\".\"id\" asc",
          "select `p`.`id` from ((select * from `posts` as `p`) union (select * from `drafts`)) as `p` order by `p`.`id` asc",
          "=",
          "select `p`.`id` from (select * from (select * from `posts` as `p`) union select * from (select * from `drafts`)) as `p` order by `p`.`id` asc"}},
        {"empty", [] { return Select(union_of(false, {})); },
         {"error: a `union` needs at least one query", "=", "=", "="}},
        {"locked",
         [] {
             Select s(union_of(false, {from("a")}));
             // Even a default `Lock` on a union fails on all four dialects.
             s.lock = Lock{};
             return s;
         },
         {"error: a query with a `union` can't lock rows", "=", "=", "="}},
    };
}

std::vector<SelectCase> compile_select_order_limit_offset_and_locks() {
    // Returns a fresh builder lambda with the strength and wait copied in, so each lock case
    // builds its own `Select`. SQLite's expected text drops the lock clause entirely.
    auto locked = [](Lock::Strength strength, Lock::Wait wait) {
        return [=] {
            Select s = from("t");
            s.lock = Lock{strength, wait};
            return s;
        };
    };
    using S = Lock::Strength;
    using W = Lock::Wait;
    return {
        {"order",
         [] {
             Select s = from("t");
             s.order_by = {col("a").asc(), col("b").desc()};
             return s;
         },
         {"select * from \"t\" order by \"a\" asc, \"b\" desc", "select * from `t` order by `a` asc, `b` desc", "=", "="}},
        {"offset alone",
         [] {
             Select s = from("t");
             // PostgreSQL accepts an offset on its own. MySQL and MariaDB get a very large limit
             // and SQLite gets "limit -1", because their syntax needs a limit before an offset.
             s.offset = 10;
             return s;
         },
         {"select * from \"t\" offset 10", "select * from `t` limit 18446744073709551615 offset 10", "=",
          "select * from `t` limit -1 offset 10"}},
        {"limit zero and offset",
         [] {
             Select s = from("t");
             // A limit of 0 is kept and rendered, not treated as no limit.
             s.limit = 0;
             s.offset = 2;
             return s;
         },
         {"select * from \"t\" limit 0 offset 2", "select * from `t` limit 0 offset 2", "=", "="}},
        {"update", locked(S::update, W::block),
         {"select * from \"t\" for update", "select * from `t` for update", "=", "select * from `t`"}},
        {"update nowait", locked(S::update, W::fail),
         {"select * from \"t\" for update nowait", "select * from `t` for update nowait", "=", "select * from `t`"}},
        {"share", locked(S::share, W::block),
         {"select * from \"t\" for share", "select * from `t` lock in share mode", "=", "select * from `t`"}},
        {"share skip locked", locked(S::share, W::skip_locked),
         {"select * from \"t\" for share skip locked", "select * from `t` for share skip locked",
          "select * from `t` lock in share mode skip locked", "select * from `t`"}},
        {"nearest first",
         [] {
             Select s = from("t");
             // PostgreSQL orders by the <=> distance, casts the vector with ::vector and adds
             // "nulls last". MariaDB gets the same null placement by sorting on "is null" first,
             // so its vector value is bound twice. MySQL and SQLite fail.
             s.order_by.push_back(Order(Expr::CosineDistance{col("v"), Expr(Expr::Vector{{1.0f, 0.5f}})}));
             return s;
         },
         {"select * from \"t\" order by (\"v\" <=> $1::vector) asc nulls last",
          "error: vectors run only on PostgreSQL with pgvector and on MariaDB 11.7 or later",
          "select * from `t` order by vec_distance_cosine(`v`, vec_fromtext(?)) is null, vec_distance_cosine(`v`, "
          "vec_fromtext(?)) asc",
          "error: vectors run only on PostgreSQL with pgvector and on MariaDB 11.7 or later"}},
    };
}

std::vector<SelectCase> compile_expr_every_kind() {
    return {
        {"right operands of equal precedence",
         [] {
             Select s = from("t");
             // A right operand of equal precedence is parenthesised, as in a - (b - c) and a / (b
             // * c). A higher-precedence left operand is not (a * b + c), while a lower-precedence
             // one is ((a + b) % c). Raw SQL is always wrapped as (x + 1).
             s.columns.emplace_back(binary(col("a"), BinaryOp::subtract, binary(col("b"), BinaryOp::subtract, col("c"))));
             s.columns.emplace_back(binary(col("a"), BinaryOp::divide, binary(col("b"), BinaryOp::multiply, col("c"))));
             s.columns.emplace_back(binary(binary(col("a"), BinaryOp::multiply, col("b")), BinaryOp::add, col("c")));
             s.columns.emplace_back(binary(binary(col("a"), BinaryOp::add, col("b")), BinaryOp::remainder, col("c")));
             s.columns.emplace_back(binary(Raw::sql("x + 1"), BinaryOp::multiply, 2));
             return s;
         },
         {"select \"a\" - (\"b\" - \"c\"), \"a\" / (\"b\" * \"c\"), \"a\" * \"b\" + \"c\", (\"a\" + \"b\") % \"c\", (x + 1) * $1 from \"t\"",
          "select `a` - (`b` - `c`), `a` / (`b` * `c`), `a` * `b` + `c`, (`a` + `b`) % `c`, (x + 1) * ? from `t`", "=",
          "="}},
        {"date parts",
         [] {
             Select s = from("t");
             // PostgreSQL casts for date and time but uses extract(...)::integer for the numeric
             // parts. SQLite uses strftime, casting year, month and day to integer.
             for (DatePart part : {DatePart::date, DatePart::time, DatePart::year, DatePart::month, DatePart::day}) {
                 s.columns.emplace_back(Expr::Function{part, col("at")});
             }
             // A binary operand is parenthesised before the PostgreSQL ::date cast, so the cast
             // covers the whole sum.
             s.columns.emplace_back(Expr::Function{DatePart::date, binary(col("at"), BinaryOp::add, col("span"))});
             return s;
         },
         {"select \"at\"::date, \"at\"::time, extract(year from \"at\")::integer, extract(month from \"at\")::integer, "
          "extract(day from \"at\")::integer, (\"at\" + \"span\")::date from \"t\"",
          "select date(`at`), time(`at`), year(`at`), month(`at`), day(`at`), date(`at` + `span`) from `t`", "=",
          "select strftime('%Y-%m-%d', `at`), strftime('%H:%M:%S', `at`), cast(strftime('%Y', `at`) as integer), "
          "cast(strftime('%m', `at`) as integer), cast(strftime('%d', `at`) as integer), strftime('%Y-%m-%d', `at` + `span`) "
          "from `t`"}},
        {"aggregates",
         [] {
             Select s = from("t");
             // `avg` is cast to double precision, double or real, so its result is a floating
             // value on every dialect.
             s.columns = {Selection(count(col("*"))), Selection(Expr::Aggregate{AggregateFn::count_distinct, col("a")}),
                          Selection(sum(col("a"))), Selection(avg(col("a"))), Selection(min(col("a"))),
                          Selection(max(col("a")))};
             return s;
         },
         {"select count(*), count(distinct \"a\"), sum(\"a\"), cast(avg(\"a\") as double precision), min(\"a\"), max(\"a\") from \"t\"",
          "select count(*), count(distinct `a`), sum(`a`), cast(avg(`a`) as double), min(`a`), max(`a`) from `t`", "=",
          "select count(*), count(distinct `a`), sum(`a`), cast(avg(`a`) as real), min(`a`), max(`a`) from `t`"}},
        {"excluded, null and random",
         [] {
             // MariaDB renders the excluded column as values(`views`); the others keep the
             // qualified "excluded" name.
             Select s = selecting(excluded("views"));
             s.columns.emplace_back(Expr::Null{});
             s.columns.emplace_back(Expr::Random{});
             // A typed null value is written inline as NULL rather than bound. `Expr::Null` gives
             // lowercase "null", and `Expr::Random` maps to random() or rand().
             s.columns.emplace_back(Value::null(Kind::vector));
             return s;
         },
         {"select \"excluded\".\"views\", null, random(), NULL from \"t\"", "select `excluded`.`views`, null, rand(), NULL from `t`",
          "select values(`views`), null, rand(), NULL from `t`", "select `excluded`.`views`, null, random(), NULL from `t`"}},
        {"sequence, row number, subquery and condition",
         [] {
             // A sequence of conditions becomes a CASE yielding the index of the first one that
             // holds, or the count otherwise. Here a = 1 gives 0, b null gives 1, anything else
             // gives 2.
             Select s = selecting(Expr::Sequence{{col("a").eq(1), col("b").is_null()}});
             s.columns.emplace_back(row_number({col("g")}, {col("at").desc()}));
             Select inner = from("u");
             inner.columns.emplace_back(max(col("id")));
             // A scalar subquery is parenthesised; its inner columns render as usual.
             s.columns.emplace_back(Expr::Subquery{std::move(inner)});
             // A condition used as a value is parenthesised, and its parameters continue the
             // numbering at $2 and $3.
             s.columns.emplace_back(Expr::Condition{col("a").eq(2).and_(col("b").eq(3))});
             return s;
         },
         {"select case when \"a\" = $1 then 0 when \"b\" is null then 1 else 2 end, row_number() over (partition by \"g\" "
          "order by \"at\" desc), (select max(\"id\") from \"u\"), (\"a\" = $2 and \"b\" = $3) from \"t\"",
          "select case when `a` = ? then 0 when `b` is null then 1 else 2 end, row_number() over (partition by `g` "
          "order by `at` desc), (select max(`id`) from `u`), (`a` = ? and `b` = ?) from `t`",
          "=", "="}},
        {"vectors", [] { return selecting(Expr::Vector{{1.5f, 2.0f}}); },
         {"select $1::vector from \"t\"", "error: vectors run only on PostgreSQL with pgvector and on MariaDB 11.7 or later",
          "select vec_fromtext(?) from `t`", "error: vectors run only on PostgreSQL with pgvector and on MariaDB 11.7 or later"}},
        {"raw with values",
         [] {
             Raw raw = Raw::sql("lower(");
             // Raw parts render in order, so the value between the text pieces becomes a
             // parameter: lower($1).
             raw.parts.push_back(RawPart{Value("A")});
             raw.parts.push_back(RawPart{std::string(")")});
             return selecting(std::move(raw));
         },
         {"select lower($1) from \"t\"", "select lower(?) from `t`", "=", "="}},
        {"raw with an empty list",
         [] {
             Raw raw = Raw::sql("1 in ()");
             // The `empty_list` flag makes the compile fail on all dialects, whatever the raw text
             // says.
             raw.empty_list = true;
             return selecting(std::move(raw));
         },
         {"error: a `{...values}` list in `db::raw!` is empty", "=", "=", "="}},
    };
}

// Covers condition trees, negation, IN lists, comparisons, null-safe comparisons, LIKE, raw
// conditions and full-text search.
std::vector<SelectCase> compile_condition_every_kind() {
    return {
        {"empty lists", [] { return where(Condition::All{{Condition::always(), Condition::never()}}); },
         {"select * from \"t\" where 1 = 1 and 0 = 1", "select * from `t` where 1 = 1 and 0 = 1", "=", "="}},
        {"nested lists",
         [] {
             // An All inside an Any is parenthesised. A one-item Any is flattened without
             // parentheses, and an All nested in an All merges into one group of three.
             return where(Condition::Any{{Condition::All{{col("a").eq(1), col("b").eq(2)}}, Condition::Any{{col("c").eq(3)}},
                                          Condition::All{{Condition::All{{col("d").eq(4), col("e").eq(5)}}, col("f").eq(6)}}}});
         },
         {"select * from \"t\" where (\"a\" = $1 and \"b\" = $2) or \"c\" = $3 or (\"d\" = $4 and \"e\" = $5 and \"f\" = $6)",
          "select * from `t` where (`a` = ? and `b` = ?) or `c` = ? or (`d` = ? and `e` = ? and `f` = ?)", "=", "="}},
        {"negations",
         [] {
             // Negating a plain comparison wraps it as not (...).
             Select s = where(col("a").eq(1).not_());
             // IN, IS NULL, BETWEEN and EXISTS negate in place, giving not in, is not null, not
             // between and not exists. A negated OR is wrapped as not (...).
             s.filter.push_back(Condition(Condition::In{col("b"), InList{std::vector<Expr>{1, 2}}}).not_());
             s.filter.push_back(col("c").is_null().not_());
             s.filter.push_back(Condition::typed(Condition::Between{col("d"), 1, 9}, Tag::make(0)).not_());
             s.filter.push_back(Condition(Condition::Exists{from("u")}).not_());
             s.filter.push_back(col("e").eq(1).or_(col("f").eq(2)).not_());
             return s;
         },
         {"select * from \"t\" where not (\"a\" = $1) and \"b\" not in ($2, $3) and \"c\" is not null and \"d\" not "
          "between $4 and $5 and not exists (select * from \"u\") and not (\"e\" = $6 or \"f\" = $7)",
          "select * from `t` where not (`a` = ?) and `b` not in (?, ?) and `c` is not null and `d` not between ? and ? "
          "and not exists (select * from `u`) and not (`e` = ? or `f` = ?)",
          "=", "="}},
        {"in lists",
         [] {
             // An empty IN list renders as "0 = 1", which never holds; negated, it becomes "1 =
             // 1". No empty "in ()" is emitted.
             Select s = where(Condition::In{col("a"), InList{std::vector<Expr>{}}});
             s.filter.push_back(Condition(Condition::In{col("a"), InList{std::vector<Expr>{}}}).not_());
             Select ids = from("u");
             ids.columns.emplace_back(col("id"));
             // A subquery IN list renders its select inline inside the parentheses.
             s.filter.push_back(Condition::In{col("b"), InList{SharedSelect(std::move(ids))}});
             return s;
         },
         {"select * from \"t\" where 0 = 1 and 1 = 1 and \"b\" in (select \"id\" from \"u\")",
          "select * from `t` where 0 = 1 and 1 = 1 and `b` in (select `id` from `u`)", "=", "="}},
        {"comparisons",
         [] {
             Select s = where(col("a").compare(1, CompareOp::ne));
             for (CompareOp op : {CompareOp::lt, CompareOp::le, CompareOp::gt, CompareOp::ge}) {
                 s.filter.push_back(col("a").compare(col("b"), op));
             }
             // Comparing with a typed text null stays a comparison with a bound parameter, not an
             // IS NULL test.
             s.filter.push_back(col("title").compare(Value::text_null(), CompareOp::lt));
             return s;
         },
         {"select * from \"t\" where \"a\" <> $1 and \"a\" < \"b\" and \"a\" <= \"b\" and \"a\" > \"b\" and \"a\" >= \"b\" and \"title\" < $2",
          "select * from `t` where `a` <> ? and `a` < `b` and `a` <= `b` and `a` > `b` and `a` >= `b` and `title` < ?", "=",
          "="}},
        {"distinct",
         [] {
             // PostgreSQL uses "is distinct from", MySQL uses not (a <=> b) and SQLite uses "is
             // not". Against a null, either a typed null value or `Expr::Null`, it collapses to is
             // not null, or is null when negated.
             Select s = where(Condition::Distinct{col("a"), col("b")});
             s.filter.push_back(Condition(Condition::Distinct{col("a"), 1}).not_());
             s.filter.push_back(Condition::Distinct{col("c"), Value::text_null()});
             s.filter.push_back(Condition(Condition::Distinct{col("c"), Expr::Null{}}).not_());
             return s;
         },
         {"select * from \"t\" where \"a\" is distinct from \"b\" and \"a\" is not distinct from $1 and \"c\" is not null and \"c\" is null",
          "select * from `t` where not (`a` <=> `b`) and `a` <=> ? and `c` is not null and `c` is null", "=",
          "select * from `t` where `a` is not `b` and `a` is ? and `c` is not null and `c` is null"}},
        {"like",
         [] {
             // PostgreSQL casts the left side to text and uses ilike for a case-insensitive match.
             // SQLite adds escape '\\' only for the backslash escape mode, not for the driver
             // mode.
             Select s = where(like(col("a"), "x%", LikeEscape::driver, LikeCase::insensitive));
             s.filter.push_back(like(col("a"), "x%", LikeEscape::backslash, LikeCase::insensitive).not_());
             // A binary left side is parenthesised before the PostgreSQL ::text cast, but left
             // bare on MySQL.
             s.filter.push_back(like(binary(col("a"), BinaryOp::add, 1), "1%", LikeEscape::driver, LikeCase::insensitive));
             return s;
         },
         {"select * from \"t\" where \"a\"::text ilike $1 and \"a\"::text not ilike $2 and (\"a\" + $3)::text ilike $4",
          "select * from `t` where `a` like ? and `a` not like ? and `a` + ? like ?", "=",
          "select * from `t` where `a` like ? and `a` not like ? escape '\\' and `a` + ? like ?"}},
        {"case-sensitive like",
         [] {
             // Case-sensitive matching uses a binary collation on MySQL and glob on SQLite. A JSON
             // path matched case-insensitively gets utf8mb4_unicode_ci on MySQL.
             Select s = where(like(col("a"), "x%", LikeEscape::driver, LikeCase::sensitive));
             s.filter.push_back(like(col("m->k"), "y", LikeEscape::driver, LikeCase::insensitive));
             return s;
         },
         {"select * from \"t\" where \"a\"::text like $1 and (\"m\"->>'k')::text ilike $2",
          "select * from `t` where `a` like ? collate utf8mb4_bin and json_unquote(json_extract(`m`, '$.\"k\"')) collate "
          "utf8mb4_unicode_ci like ?",
          "=",
          "select * from `t` where `a` glob ? and json_extract(`m`, '$.\"k\"') like ?"}},
        {"glob needs a text pattern", [] { return where(like(col("a"), col("title"), LikeEscape::driver, LikeCase::sensitive)); },
         {"select * from \"t\" where \"a\"::text like \"title\"", "select * from `t` where `a` like `title` collate utf8mb4_bin", "=",
          "error: a case-sensitive `like` on SQLite needs a text pattern, not a column or SQL"}},
        {"raw conditions",
         [] {
             // Raw SQL used as one of several filters is parenthesised. A bare column stands as a
             // condition on its own.
             Select s = where(Condition::Expr{Raw::sql("a = 1 or b = 2")});
             s.filter.push_back(Condition::Expr{col("flag")});
             // Raw SQL that is the only filter of the subquery is not parenthesised.
             Select alone = with_filter("u", Condition::Expr{Raw::sql("id > 1")});
             s.joins.push_back(Join{Source(Source::Subquery{std::move(alone), "q"}), JoinKind::cross()});
             return s;
         },
         {"select * from \"t\" cross join (select * from \"u\" where id > 1) as \"q\" where (a = 1 or b = 2) and \"flag\"",
          "select * from `t` cross join (select * from `u` where id > 1) as `q` where (a = 1 or b = 2) and `flag`", "=",
          "="}},
        {"search",
         [] {
             // PostgreSQL joins one to_tsvector per column with ||, wrapping each column in
             // coalesce, and defaults to the 'english' configuration. The relevance column names
             // 'simple' explicitly. The select-list parameter is numbered $1, before the filter's
             // $2, because parameters follow output order.
             Select s = where(Condition::Search{search_of({col("title"), col("body")}, SearchMode::natural)});
             s.columns.emplace_back(Expr::Relevance{search_of({col("title")}, SearchMode::natural, "simple")});
             return s;
         },
         {"select ts_rank(to_tsvector('simple', coalesce(\"title\", '')), plainto_tsquery('simple', $1)) from \"t\" where "
          "(to_tsvector('english', coalesce(\"title\", '')) || to_tsvector('english', coalesce(\"body\", ''))) @@ "
          "plainto_tsquery('english', $2)",
          "select match (`title`) against (? in natural language mode) from `t` where match (`title`, `body`) against (? "
          "in natural language mode)",
          "=", "error: full-text search runs only on PostgreSQL and MySQL, not SQLite"}},
        {"search modes",
         [] {
             // On PostgreSQL, phrase and websearch map to phraseto_tsquery and
             // websearch_to_tsquery. MySQL reports only the first unsupported mode it meets.
             Select s = where(Condition::Search{search_of({col("body")}, SearchMode::phrase)});
             s.filter.push_back(Condition::Search{search_of({col("body")}, SearchMode::websearch)});
             return s;
         },
         {"select * from \"t\" where (to_tsvector('english', coalesce(\"body\", ''))) @@ phraseto_tsquery('english', $1) and "
          "(to_tsvector('english', coalesce(\"body\", ''))) @@ websearch_to_tsquery('english', $2)",
          "error: `phrase` full-text search runs only on PostgreSQL", "=",
          "error: full-text search runs only on PostgreSQL and MySQL, not SQLite"}},
        {"mysql modes",
         [] {
             // Boolean and query-expansion modes exist only in MySQL's match ... against, so
             // PostgreSQL fails on the first filter.
             Select s = where(Condition::Search{search_of({col("body")}, SearchMode::boolean)});
             s.filter.push_back(Condition::Search{search_of({col("body")}, SearchMode::expanded)});
             return s;
         },
         {"error: `boolean` full-text search runs only on MySQL",
          "select * from `t` where match (`body`) against (? in boolean mode) and match (`body`) against (? in natural language "
          "mode with query expansion)",
          "=", "error: full-text search runs only on PostgreSQL and MySQL, not SQLite"}},
        {"search errors",
         [] {
             // Only the first error appears. PostgreSQL rejects the configuration name, while
             // MySQL fails earlier on the websearch mode. The second filter, with no columns,
             // never reports its own error.
             Select s = where(Condition::Search{search_of({col("a")}, SearchMode::websearch, "english; drop")});
             s.filter.push_back(Condition::Search{search_of({}, SearchMode::natural)});
             return s;
         },
         {"error: `english; drop` must contain only letters, digits, and `_`",
          "error: `websearch` full-text search runs only on PostgreSQL", "=",
          "error: full-text search runs only on PostgreSQL and MySQL, not SQLite"}},
    };
}

// JSON paths are written "column->key", with [n] for an array index. PostgreSQL uses -> and ->>,
// MySQL and MariaDB use json_extract (unquoted for text), and SQLite uses json_extract alone.
std::vector<SelectCase> compile_json_paths_comparisons_and_tests() {
    return {
        {"paths in a select list", [] { return selecting(col("t.options->tags[0]->name")); },
         {"select \"t\".\"options\"->'tags'->0->>'name' from \"t\"",
          "select json_unquote(json_extract(`t`.`options`, '$.\"tags\"[0].\"name\"')) from `t`", "=",
          "select json_extract(`t`.`options`, '$.\"tags\"[0].\"name\"') from `t`"}},
        {"comparisons",
         [] {
             // On PostgreSQL a text comparison uses ->> against text. Number and boolean
             // comparisons use ::jsonb-> so JSON values compare with JSON. A mixed IN list falls
             // back to ->>, while a numeric BETWEEN uses jsonb.
             Select s = where(col("options->theme").eq("dark"));
             s.filter.push_back(col("options->count").eq(5));
             s.filter.push_back(col("options->on").eq(true));
             s.filter.push_back(Condition::In{col("options->n"), InList{std::vector<Expr>{1, "a"}}});
             s.filter.push_back(Condition::Between{col("options->n"), 1, 2});
             return s;
         },
         {"select * from \"t\" where \"options\"->>'theme' = $1 and \"options\"::jsonb->'count' = $2 and "
          "\"options\"::jsonb->'on' = $3 and \"options\"->>'n' in ($4, $5) and \"options\"::jsonb->'n' between $6 and $7",
          "select * from `t` where json_unquote(json_extract(`options`, '$.\"theme\"')) = ? and "
          "json_unquote(json_extract(`options`, '$.\"count\"')) = ? and json_unquote(json_extract(`options`, '$.\"on\"')) = ? "
          "and json_unquote(json_extract(`options`, '$.\"n\"')) in (?, ?) and json_unquote(json_extract(`options`, "
          "'$.\"n\"')) between ? and ?",
          "=",
          "select * from `t` where json_extract(`options`, '$.\"theme\"') = ? and json_extract(`options`, '$.\"count\"') = ? "
          "and json_extract(`options`, '$.\"on\"') = ? and json_extract(`options`, '$.\"n\"') in (?, ?) and "
          "json_extract(`options`, '$.\"n\"') between ? and ?"}},
        {"null tests",
         [] {
             Select s = where(col("options->theme").is_null());
             // MySQL also counts a stored JSON null as null, via json_type. Its positive and
             // negated tests are each parenthesised.
             s.filter.push_back(col("options->theme").is_null().not_());
             return s;
         },
         {"select * from \"t\" where \"options\"->>'theme' is null and \"options\"->>'theme' is not null",
          "select * from `t` where (json_extract(`options`, '$.\"theme\"') is null or json_type(json_extract(`options`, "
          "'$.\"theme\"')) = json_type('null')) and (json_extract(`options`, '$.\"theme\"') is not null and "
          "json_type(json_extract(`options`, '$.\"theme\"')) <> json_type('null'))",
          "=",
          "select * from `t` where json_extract(`options`, '$.\"theme\"') is null and json_extract(`options`, "
          "'$.\"theme\"') is not null"}},
        {"lengths",
         [] {
             // A path length on MySQL and SQLite passes the path as a second argument instead of
             // extracting it first.
             Select s = selecting(Expr::JsonLength{col("tags")});
             s.columns.emplace_back(Expr::JsonLength{col("options->tags")});
             return s;
         },
         {"select jsonb_array_length((\"tags\")::jsonb), jsonb_array_length((\"options\"->'tags')::jsonb) from \"t\"",
          "select json_length(`tags`), json_length(`options`, '$.\"tags\"') from `t`", "=",
          "select json_array_length(`tags`), json_array_length(`options`, '$.\"tags\"') from `t`"}},
        {"has key",
         [] {
             // PostgreSQL checks the parent's type first: a key needs an object and uses
             // jsonb_exists, while an index needs an array longer than the index (length > 2).
             // MySQL wraps json_contains_path in ifnull(..., 0) so a missing document counts as
             // false.
             Select s = where(Condition::JsonHasKey{col("options->theme")});
             s.filter.push_back(Condition::JsonHasKey{col("options->tags[2]")});
             return s;
         },
         {"select * from \"t\" where case when jsonb_typeof((\"options\")::jsonb) = 'object' then "
          "jsonb_exists((\"options\")::jsonb, 'theme') else false end and case when jsonb_typeof((\"options\"->'tags')::jsonb) "
          "= 'array' then jsonb_array_length((\"options\"->'tags')::jsonb) > 2 else false end",
          "select * from `t` where ifnull(json_contains_path(`options`, 'one', '$.\"theme\"'), 0) and "
          "ifnull(json_contains_path(`options`, 'one', '$.\"tags\"[2]'), 0)",
          "=",
          "select * from `t` where json_type(`options`, '$.\"theme\"') is not null and json_type(`options`, "
          "'$.\"tags\"[2]') is not null"}},
        {"negated tests and a null-safe path",
         [] {
             // Each negated JSON test is wrapped as not (...). A null-safe comparison on a path
             // with a number uses jsonb on PostgreSQL and json_extract on SQLite.
             Select s = where(Condition(Condition::JsonHasKey{col("o->k")}).not_());
             s.filter.push_back(Condition(Condition::JsonContains{col("tags"), Value("a")}).not_());
             s.filter.push_back(Condition::Distinct{col("o->n"), 2});
             return s;
         },
         {"select * from \"t\" where not (case when jsonb_typeof((\"o\")::jsonb) = 'object' then jsonb_exists((\"o\")::jsonb, "
          "'k') else false end) and not (coalesce((\"tags\")::jsonb @> $1, false)) and \"o\"::jsonb->'n' is distinct from $2",
          "select * from `t` where not (ifnull(json_contains_path(`o`, 'one', '$.\"k\"'), 0)) and not "
          "(coalesce(json_contains(`tags`, ?), 0)) and not (json_unquote(json_extract(`o`, '$.\"n\"')) <=> ?)",
          "=",
          "select * from `t` where not (json_type(`o`, '$.\"k\"') is not null) and not (exists (select 1 from "
          "json_each(`tags`) where `json_each`.`value` is ?)) and json_extract(`o`, '$.\"n\"') is not ?"}},
        {"has key on a plain column", [] { return where(Condition::JsonHasKey{col("options")}); },
         {"error: `json_has_key` needs a column with a JSON path, such as `col(\"options->theme\")`", "=", "=", "="}},
        {"contains",
         [] {
             // SQLite has no containment function, so it tests for a matching element with exists
             // over json_each. A path is passed as json_each's second argument.
             Select s = where(Condition::JsonContains{col("tags"), Value("a")});
             s.filter.push_back(Condition::JsonContains{col("options->tags"), Value(std::int64_t{1})});
             return s;
         },
         {"select * from \"t\" where coalesce((\"tags\")::jsonb @> $1, false) and coalesce((\"options\"->'tags')::jsonb @> "
          "$2, false)",
          "select * from `t` where coalesce(json_contains(`tags`, ?), 0) and coalesce(json_contains(json_extract(`options`, "
          "'$.\"tags\"'), ?), 0)",
          "=",
          "select * from `t` where exists (select 1 from json_each(`tags`) where `json_each`.`value` is ?) and exists "
          "(select 1 from json_each(`options`, '$.\"tags\"') where `json_each`.`value` is ?)"}},
        {"bad keys", [] { return selecting(col("options->the me")); },
         {"error: JSON path key `the me` must contain only letters, digits, `_`, and `-`", "=", "=", "="}},
        {"empty key", [] { return where(col("options->").eq(1)); },
         {"error: JSON path key `` must contain only letters, digits, `_`, and `-`", "=", "=", "="}},
        {"keys with a dash", [] { return selecting(col("o->theme-1")); },
         {"select \"o\"->>'theme-1' from \"t\"", "select json_unquote(json_extract(`o`, '$.\"theme-1\"')) from `t`", "=",
          "select json_extract(`o`, '$.\"theme-1\"') from `t`"}},
    };
}

// Pairs each test name with its case function. The functions are passed without being called, so
// each group builds its cases only when the harness asks for them.
std::vector<Group<Select>> select_groups() {
    return {
        {"CompileSelect.ListsSourcesJoinsAndFilters", compile_select_lists_sources_joins_and_filters},
        {"CompileSelect.Unions", compile_select_unions},
        {"CompileSelect.OrderLimitOffsetAndLocks", compile_select_order_limit_offset_and_locks},
        {"CompileExpr.EveryKind", compile_expr_every_kind},
        {"CompileCondition.EveryKind", compile_condition_every_kind},
        {"CompileJson.PathsComparisonsAndTests", compile_json_paths_comparisons_and_tests},
    };
}

}  // namespace halvern::db::builder::compile::golden
