/*
 * Checks how column text parses into references and JSON paths, and how table and select-item text
 * splits off an alias. It also covers `Values` ordering and lookup, and the reference names of
 * unions and sources. Further checks cover the condition rewrites for null comparisons, negation
 * and flattened and/or chains. The rest test equality extraction with tags, debug rendering,
 * subquery detection, and requalification across every part of a `Select`. Small helpers build the
 * expected `Target` trees that `parse_column` results are compared against.
 */
#include <halvern/db/builder/execute.hpp>
#include <halvern/db/builder/expr.hpp>
#include <halvern/db/builder/values.hpp>
#include <halvern/db/select.hpp>

#include <gtest/gtest.h>

#include <array>

namespace halvern::db::builder::expr {
namespace {

using neutral::value::Value;

PathSegment key(std::string text) { return PathSegment{std::move(text)}; }
PathSegment index(std::uint64_t n) { return PathSegment{n}; }
Target column(std::vector<std::string> qualifiers, std::string name) {
    return Target{ColumnRef{std::move(qualifiers), std::move(name)}};
}
Target star(std::vector<std::string> qualifiers) { return Target{ColumnRef{std::move(qualifiers), Star{}}}; }
Target json(std::vector<std::string> qualifiers, std::string name, std::vector<PathSegment> keys) {
    return Target{JsonPath{ColumnRef{std::move(qualifiers), std::move(name)}, std::move(keys)}};
}

TEST(ColumnText, ParsesIntoColumnsAndJsonPaths) {
    struct Case {
        std::string_view text;
        Target parsed;
    };
    // Expected parsing: dots split qualifiers only before the first "->". After it, each "->"
    // starts a key and dots belong to the key. A trailing "[n]" becomes an index only when it
    // closes the segment and holds an unsigned number up to the 64-bit maximum (a leading "+" is
    // accepted). Otherwise the brackets stay in the key text. A path on "*" is dropped, and spaces
    // are kept as written.
    const Case cases[] = {
        {"title", column({}, "title")},
        {"posts.title", column({"posts"}, "title")},
        {"main.posts.title", column({"main", "posts"}, "title")},
        {"*", star({})},
        {"posts.*", star({"posts"})},
        {"*->a", star({})},
        {"options->theme", json({}, "options", {key("theme")})},
        {"options->theme->color", json({}, "options", {key("theme"), key("color")})},
        {"posts.meta->tags[0]", json({"posts"}, "meta", {key("tags"), index(0)})},
        {"data->[2][3]", json({}, "data", {index(2), index(3)})},
        {"meta->a.b", json({}, "meta", {key("a.b")})},
        {"a->x[1]y", json({}, "a", {key("x[1]y")})},
        {"a->x[k]", json({}, "a", {key("x[k]")})},
        {"a->x[-1]", json({}, "a", {key("x[-1]")})},
        {"a->x[1", json({}, "a", {key("x[1")})},
        {"a->x[+1]", json({}, "a", {key("x"), index(1)})},
        {"a->x[18446744073709551615]", json({}, "a", {key("x"), index(18446744073709551615u)})},
        {"a->x[18446744073709551616]", json({}, "a", {key("x[18446744073709551616]")})},
        {"a->", json({}, "a", {key("")})},
        {"a->->b", json({}, "a", {key(""), key("b")})},
        {"a->>b", json({}, "a", {key(">b")})},
        {"a..b", column({"a", ""}, "b")},
        {"a.", column({"a"}, "")},
        {"", column({}, "")},
        {" posts . title ", column({" posts "}, " title ")},
    };
    for (const Case& c : cases) {
        // The debug rendering of the actual parse is printed next to the failing text.
        EXPECT_EQ(parse_column(c.text), c.parsed) << c.text << " gave " << parse_column(c.text).to_debug_string();
    }
    // `qualified_col` splits its qualifier text on dots and parses the name as column text, JSON
    // paths included. An empty qualifier becomes a single empty qualifier rather than none.
    EXPECT_EQ(qualified_col("posts", "*").to_debug_string(), Expr(star({"posts"})).to_debug_string());
    EXPECT_EQ(qualified_col("main.posts", "meta->x").to_debug_string(),
              Expr(json({"main", "posts"}, "meta", {key("x")})).to_debug_string());
    EXPECT_EQ(qualified_col("", "id").to_debug_string(), Expr(column({""}, "id")).to_debug_string());
    EXPECT_EQ(qualified_col("p", "a->b").to_debug_string(), Expr(json({"p"}, "a", {key("b")})).to_debug_string());
    EXPECT_EQ(col("*").to_debug_string(), "Expr(Column(ColumnRef { qualifiers: [], name: Star }))");
}

TEST(ColumnText, TablesAndSelectItemsSplitOffTheirAlias) {
    struct Case {
        std::string_view text;
        std::optional<std::string> schema;
        std::string name;
        std::optional<std::string> alias;
    };
    // Expected splitting: " as " in any letter case divides name and alias, and runs of spaces are
    // accepted, but a tab is not. Only the first "as" splits, so the rest goes into the alias. A
    // trailing "as " gives an empty alias, and a dot separates the schema.
    const Case cases[] = {
        {"posts as p", std::nullopt, "posts", "p"},
        {"posts AS p", std::nullopt, "posts", "p"},
        {"posts As p", std::nullopt, "posts", "p"},
        {"posts  as  p", std::nullopt, "posts", "p"},
        {"posts\tas p", std::nullopt, "posts\tas p", std::nullopt},
        {"main.posts as p", "main", "posts", "p"},
        {"a as b as c", std::nullopt, "a", "b as c"},
        {"posts as ", std::nullopt, "posts", ""},
        {"\xe3\x80\x80posts\xc2\xa0", std::nullopt, "posts", std::nullopt},
    };
    for (const Case& c : cases) {
        Source source = Source::table(c.text);
        const auto* table = source.as<Source::Table>();
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->name, (identifier::TableName{c.schema, c.name})) << c.text;
        EXPECT_EQ(table->alias, c.alias) << c.text;
    }
    // `Selection::from` splits the alias the same way and parses the rest as column text, so a
    // JSON path yields a `Json` expression.
    Selection total = Selection::from("count as total");
    EXPECT_EQ(*total.output_name(), "total");
    EXPECT_EQ(total.expr.to_debug_string(), Expr(column({}, "count")).to_debug_string());
    Selection theme = Selection::from("meta->theme as theme");
    EXPECT_NE(theme.expr.as<Expr::Json>(), nullptr);
    EXPECT_EQ(*theme.output_name(), "theme");
    // A plain column's output name is its bare name without qualifiers. A star, a JSON path or a
    // function call has no output name.
    EXPECT_EQ(*Selection(col("posts.title")).output_name(), "title");
    EXPECT_EQ(Selection(col("posts.*")).output_name(), nullptr);
    EXPECT_EQ(Selection(col("meta->x")).output_name(), nullptr);
    EXPECT_EQ(Selection(count(col("*"))).output_name(), nullptr);
}

TEST(ColumnText, ValuesKeepFirstPlacesAndExactKeys) {
    // Setting an existing key replaces its value in its first place, so "name" stays first with
    // "b". Keys compare exactly, so "Name" adds a third entry.
    Values row = Values().set("name", "a").set("title", "t").set("name", "b").set("Name", "c");
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row.entries()[0].key, column({}, "name"));
    EXPECT_EQ(row.entries()[0].value.to_debug_string(), Expr("b").to_debug_string());
    EXPECT_EQ(row.entries()[2].key, column({}, "Name"));
    // Text set as a value is a value, never a column.
    EXPECT_TRUE(row.get("title")->is_value());
    // Lookup goes by the whole parsed key, so `posts.name` is not found under `name`.
    EXPECT_EQ(Values().set("posts.name", 1).get("name"), nullptr);
    // `single_row` wraps the row as a list of one.
    EXPECT_EQ(execute::single_row(std::move(row)).size(), 1u);
}

Select reading(std::string_view table) { return Select(Source::table(table)); }

TEST(ColumnText, UnionsAndSourcesHaveReferenceNames) {
    auto union_of = [](std::vector<Select> queries) {
        Source::Union u;
        for (Select& q : queries) u.queries.emplace_back(std::move(q));
        return u;
    };
    // `union_alias` takes the name from the first query's source. An aliased table gives its alias
    // and a schema-qualified table gives just its table name. An empty union or a raw source falls
    // back to "union".
    EXPECT_EQ(union_alias(union_of({}).queries), "union");
    Source::Union aliased = union_of({});
    aliased.queries.emplace_back(reading("posts as p"));
    aliased.queries.emplace_back(reading("users"));
    EXPECT_EQ(union_alias(aliased.queries), "p");
    EXPECT_EQ(union_alias(union_of({}).queries), "union");
    Source::Union plain = union_of({});
    plain.queries.emplace_back(reading("main.posts"));
    EXPECT_EQ(union_alias(plain.queries), "posts");
    Source::Union raw = union_of({});
    raw.queries.emplace_back(Select(Source(Raw::sql("select 1"))));
    EXPECT_EQ(union_alias(raw.queries), "union");

    // Unlike `union_alias`, a source's name keeps the schema when there is no alias.
    EXPECT_EQ(Source::table("main.posts").name(), "main.posts");
    EXPECT_EQ(Source::table("posts as p").name(), "p");
    // A subquery is named by its alias, and a union by the name of its first query's source, found
    // through nesting.
    EXPECT_EQ(Source(Source::Subquery{reading("posts"), "sub"}).name(), "sub");
    Source::Union nested = union_of({});
    nested.queries.emplace_back(Select(Source(std::move(aliased))));
    EXPECT_EQ(Source(std::move(nested)).name(), "p");
    // A raw source has no name.
    EXPECT_EQ(Source(Raw::sql("x")).name(), std::nullopt);
}

TEST(ExprTree, ComparisonsWithNullBecomeNullTests) {
    struct Case {
        Expr right;
        CompareOp op;
        std::string_view kind;
    };
    // Comparing with a null value turns `eq` into a null test and `ne` into its negation. Other
    // operators stay comparisons, and an `Expr::Null` on the right behaves like a null value.
    Case cases[] = {
        {Value::text_null(), CompareOp::eq, "Condition(Null("},
        {Value::text_null(), CompareOp::ne, "Condition(Not(Condition(Null("},
        {Value::text_null(), CompareOp::lt, "Condition(Compare("},
        {Expr::Null{}, CompareOp::eq, "Condition(Null("},
        {5, CompareOp::eq, "Condition(Compare("},
    };
    for (Case& c : cases) {
        std::string rendered = col("id").compare(std::move(c.right), c.op).to_debug_string();
        EXPECT_TRUE(rendered.starts_with(c.kind)) << rendered;
    }
    // Only the right side is examined.
    EXPECT_TRUE(Expr(Expr::Null{}).eq(col("id")).to_debug_string().starts_with("Condition(Compare("));
    // A typed text null counts as a value, while `Expr::Null` does not.
    EXPECT_TRUE(Expr(Value::text_null()).is_value());
    EXPECT_FALSE(Expr(Expr::Null{}).is_value());
}

TEST(ExprTree, NegationRemovesOneLevel) {
    Condition once = col("a").eq(1);
    std::string plain = once.to_debug_string();
    // Two negations cancel out, and three leave exactly one `Not` around the original.
    Condition twice = std::move(once).not_().not_();
    EXPECT_EQ(twice.to_debug_string(), plain);
    EXPECT_EQ(std::move(twice).not_().not_().not_().to_debug_string(), "Condition(Not(" + plain + "))");
}

TEST(ExprTree, ConjunctionsAppendInsteadOfNesting) {
    // `and_` on an existing `All` appends instead of nesting, giving 3 members. `or_` also absorbs
    // an `Any` on its right, so `a or (b or c)` has 3 members too.
    Condition all = col("a").eq(1).and_(col("b").eq(2)).and_(col("c").eq(3));
    ASSERT_NE(all.as<Condition::All>(), nullptr);
    EXPECT_EQ(all.as<Condition::All>()->members.size(), 3u);
    Condition any = col("a").eq(1).or_(col("b").eq(2).or_(col("c").eq(3)));
    ASSERT_NE(any.as<Condition::Any>(), nullptr);
    EXPECT_EQ(any.as<Condition::Any>()->members.size(), 3u);
    // Or-ing an `All` makes a new `Any` of two, with the `All` kept whole as its first member;
    // `or_assign` then appends to that `Any`.
    Condition mixed = std::move(all).or_(col("d").eq(4));
    EXPECT_EQ(mixed.as<Condition::Any>()->members.size(), 2u);
    mixed.or_assign(col("e").eq(5));
    EXPECT_EQ(mixed.as<Condition::Any>()->members.size(), 3u);
    // A one-member `All` is not unwrapped by `or_assign`; it becomes the first member of the new
    // `Any`.
    Condition single = Condition::All{{col("a").eq(1)}};
    single.or_assign(col("b").eq(2));
    ASSERT_NE(single.as<Condition::Any>(), nullptr);
    EXPECT_NE(single.as<Condition::Any>()->members.front().as<Condition::All>(), nullptr);
}

TEST(ExprTree, AnInListOfTextsKeepsTheirOrder) {
    const std::array<std::string_view, 2> statuses{"pending", "running"};
    // Each text in the span becomes a text value item, kept in input order.
    Condition in = Expr::in_list(col("status"), statuses);
    EXPECT_EQ(in.to_debug_string(), R"(Condition(In(Expr(Column(ColumnRef { qualifiers: [], name: Named("status") })), )"
                                    R"(Items([Expr(Value(Text(Some("pending")))), Expr(Value(Text(Some("running"))))]))))");
}

std::string describe(const std::vector<ColumnEquality>& found) {
    std::string out;
    for (const ColumnEquality& e : found) {
        for (const std::string& q : e.qualifiers) out += q + ".";
        // "#" marks an equality that carries a tag.
        out += e.name + "=" + e.value.to_debug_string() + (e.tag ? "#" : "") + ";";
    }
    return out;
}

TEST(ExprTree, EqualitiesOfAnAnd) {
    // Only column-equals-value members at the top level of the `All` are collected, so the result
    // is `id` and `name`, with the null value shown as `Null`. The `gt` comparison, the nested
    // `Any`, the star, the JSON path and the column-to-column equality are all skipped.
    Condition all = Condition::All{{col("id").eq(5), col("name").eq(Value::text_null()), col("age").compare(3, CompareOp::gt),
                                    Condition::Any{{col("x").eq(1)}}, col("posts.*").eq(1), col("meta->a").eq(1),
                                    col("p.k").eq(col("q"))}};
    EXPECT_EQ(describe(all.equalities()), "id=Expr(Value(Integer(Some(5))));name=Expr(Null);");

    Tag outer = Tag::make(std::string("outer"));
    Tag inner = Tag::make(7);
    // With nested typed conditions, the outer tag is the one attached to the found equality.
    Condition tagged = Condition::typed(Condition::typed(Condition::All{{col("p.a").eq(1)}}, inner), outer);
    auto found = tagged.equalities();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(describe(found), "p.a=Expr(Value(Integer(Some(1))))#;");
    EXPECT_TRUE(found[0].tag->same(outer));
    EXPECT_EQ(*found[0].tag->get<std::string>(), "outer");
    // `get` with a type other than the stored one returns null.
    EXPECT_EQ(found[0].tag->get<int>(), nullptr);

    // A copied condition keeps the same tag, as `same` reports.
    Condition copy = tagged;
    EXPECT_TRUE(copy.as<Condition::Typed>()->tag.same(outer));
}

TEST(ExprTree, DebugRenderingNamesTheFieldsInOrder) {
    Select select = reading("posts");
    select.limit = 3;
    select.lock = Lock{Lock::Strength::share, Lock::Wait::skip_locked};
    select.order_by.push_back(col("id").desc());
    // Fields render in declaration order, with unset options shown as `None` and set ones as
    // `Some(...)`.
    EXPECT_EQ(select.to_debug_string(),
              "Select { distinct: false, columns: [], from: Source(Table { name: TableName { schema: None, name: "
              "\"posts\" }, alias: None }), joins: [], filter: [], group_by: [], having: [], order_by: [Order { expr: "
              "Expr(Column(ColumnRef { qualifiers: [], name: Named(\"id\") })), direction: Desc, nullable: false }], "
              "limit: Some(3), offset: None, lock: Some(Lock { strength: Share, wait: SkipLocked }) }");
    // An ordering is not nullable unless asked for, both from text and from `asc`.
    EXPECT_FALSE(Order::from("id").nullable);
    EXPECT_FALSE(col("id").asc().nullable);
    EXPECT_EQ(Expr(Expr::Vector{{1.5f, 2.0f}}).to_debug_string(), "Expr(Vector([1.5, 2.0]))");
}

TEST(ExprTree, SubqueriesAreFound) {
    Select inner = reading("users");
    // The search reaches into binary operands, IN lists over a select, and an `Exists` under a
    // negation.
    EXPECT_TRUE(Expr(Expr::Subquery{inner}).has_subquery());
    EXPECT_TRUE(Expr(Expr::Binary{col("a"), BinaryOp::add, Expr(Expr::Subquery{inner})}).has_subquery());
    EXPECT_FALSE(Expr(Expr::Binary{col("a"), BinaryOp::add, Expr(1)}).has_subquery());
    EXPECT_TRUE(Condition(Condition::In{col("id"), InList{SharedSelect(inner)}}).has_subquery());
    EXPECT_TRUE(Condition(Condition::Exists{inner}).not_().has_subquery());
    EXPECT_FALSE(col("a").eq(1).has_subquery());
}

TEST(Requalify, RenamesExactQualifiersEverywhere) {
    Select inner = reading("users");
    inner.filter.push_back(col("posts.id").eq(col("users.post_id")));
    Select select = reading("posts");
    select.columns = {Selection(col("posts.id")), Selection(col("id")), Selection(col("main.posts.id")),
                      Selection(col("other.id")), Selection(col("posts.meta->x"))};
    select.joins.push_back(Join{Source::table("users"), JoinKind::inner(col("users.id").eq(col("posts.user_id")))});
    select.filter.push_back(Condition::Exists{inner});
    select.order_by.push_back(Order(row_number({col("posts.a")}, {col("posts.b").asc()})));
    // The copy is taken before requalifying; the comment further down shows it is left as it was.
    Select copy = select;

    // Only qualifier lists exactly equal to ["posts"] are renamed to ["p"]. `main.posts`, `other`
    // and the unqualified `id` are left alone.
    qualify_select(Requalify{{"posts"}, "p"}, select);
    std::string after = select.to_debug_string();
    auto count_of = [&](std::string_view needle) {
        std::size_t n = 0;
        for (auto at = after.find(needle); at != std::string::npos; at = after.find(needle, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count_of("qualifiers: [\"posts\"]"), 0u);
    // Select list (2: posts.id and the JSON path), join, subquery filter, partition and ordering.
    EXPECT_EQ(count_of("qualifiers: [\"p\"]"), 6u);
    EXPECT_EQ(count_of("qualifiers: [\"main\", \"posts\"]"), 1u);
    EXPECT_EQ(count_of("qualifiers: [\"other\"]"), 1u);
    // The single unqualified reference left is the plain `id` column.
    EXPECT_EQ(count_of("qualifiers: [],"), 1u);
    // The table name in the source is not a qualifier and stays "posts".
    EXPECT_NE(after.find("name: \"posts\""), std::string::npos);

    // The copy shared the subquery and keeps it as it was.
    EXPECT_EQ(copy.filter.front().to_debug_string().find("\"p\""), std::string::npos);
    // An empty qualifier list to replace matches only unqualified references, so `id` becomes
    // `t.id` while `posts.id` keeps its qualifier.
    qualify_select(Requalify{{}, "t"}, copy);
    EXPECT_EQ(copy.columns[1].expr.to_debug_string(), Expr(column({"t"}, "id")).to_debug_string());
    EXPECT_EQ(copy.columns[0].expr.to_debug_string(), Expr(column({"posts"}, "id")).to_debug_string());
}

}  // namespace
}  // namespace halvern::db::builder::expr
