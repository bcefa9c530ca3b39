/*
 * Checks the query compiler's SQL text and bound values for each dialect. Most cases come from
 * golden tables run through `expect_all`, and the remaining tests trace details that those tables
 * do not show: PostgreSQL binding text-path comparands as text, SQLite's `json_contains`
 * expansion, widening of bound values, LIKE patterns rewritten for GLOB, and `compile_fragment`
 * writing values through a caller-supplied `Binder`.
 */
#include "db/builder/golden_cases.hpp"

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
using execute::Operation;
using neutral::value::Kind;
using neutral::value::Value;
using namespace golden;

// Each golden test hands a prebuilt table of cases to `expect_all`, which compares every case's
// compiled output with its recorded result.
TEST(CompileSelect, ListsSourcesJoinsAndFilters) { expect_all(golden::compile_select_lists_sources_joins_and_filters()); }

TEST(CompileSelect, Unions) { expect_all(golden::compile_select_unions()); }

TEST(CompileSelect, OrderLimitOffsetAndLocks) { expect_all(golden::compile_select_order_limit_offset_and_locks()); }

TEST(CompileExpr, EveryKind) { expect_all(golden::compile_expr_every_kind()); }

TEST(CompileCondition, EveryKind) { expect_all(golden::compile_condition_every_kind()); }

TEST(CompileJson, PathsComparisonsAndTests) { expect_all(golden::compile_json_paths_comparisons_and_tests()); }

// Each list item arrives as the text that "->>" would produce: 1 becomes "1", true becomes "true",
// 1.5 becomes "1.5", and a null big integer becomes a text null. The between bounds follow the
// same rule, so 2 becomes "2".
TEST(CompileJson, TextFormOfAPathBindsEveryValueAsText) {
    // "->>" is text to PostgreSQL, which has no text = bigint: each value goes as "->>" would give it.
    Select s = where(Condition::In{col("options->n"),
                                   InList{std::vector<Expr>{1, "a", true, Value::of<Kind::double_>(std::optional<double>(1.5)),
                                                            Value::null(Kind::big_integer)}}});
    s.filter.push_back(Condition::Between{col("options->n"), 2, "z"});
    // `s` is copied here so the same select can be moved into the MySQL compile further down.
    auto pg = compile(Dialect::postgresql, Operation::Select{s});
    ASSERT_TRUE(pg) << pg.error().to_string();
    EXPECT_EQ(pg->sql, "select * from \"t\" where \"options\"->>'n' in ($1, $2, $3, $4, $5) and \"options\"->>'n' "
                       "between $6 and $7");
    EXPECT_EQ(pg->values, (std::vector<Value>{Value("1"), Value("a"), Value("true"), Value("1.5"), Value::text_null(),
                                              Value("2"), Value("z")}));
    // A plain column's list and the MySQL family's unquoted text keep their values.
    Select plain = where(Condition::In{col("n"), InList{std::vector<Expr>{1, "a"}}});
    auto column = compile(Dialect::postgresql, Operation::Select{std::move(plain)});
    ASSERT_TRUE(column);
    EXPECT_EQ(column->values, (std::vector<Value>{Value(std::int64_t{1}), Value("a")}));
    // For MySQL the 32-bit integer is kept as it is, while true is bound as the text "true".
    auto mysql = compile(Dialect::mysql, Operation::Select{std::move(s)});
    ASSERT_TRUE(mysql);
    EXPECT_EQ(mysql->values[0], Value(std::int32_t{1}));
    EXPECT_EQ(mysql->values[2], Value("true"));
}

TEST(CompileJson, SqliteContainsChecksScalars) {
    // Joining with `or_` shows that the expanded containment test is parenthesized as a single
    // operand.
    auto contains = [](Value needle, bool in_any) {
        Condition test = Condition::JsonContains{col("tags"), std::move(needle)};
        Select s = in_any ? where(std::move(test).or_(col("a").eq(1))) : where(std::move(test));
        return compile(Dialect::sqlite, Operation::Select{std::move(s)});
    };
    auto json = [](std::string_view text) {
        auto value = json::parse(text);
        return Value::of<Kind::json>(std::optional<neutral::value::EncodedJson>(std::move(*value)));
    };
    // A two-element array becomes one exists subquery per element, joined by "and" and compared
    // with "is". The elements 1 and "a" are bound in order before the 1 from the `or_` side.
    auto two = contains(json("[1, \"a\"]"), true);
    ASSERT_TRUE(two) << two.error().to_string();
    EXPECT_EQ(two->sql, "select * from `t` where (exists (select 1 from json_each(`tags`) where `json_each`.`value` is ?) "
                        "and exists (select 1 from json_each(`tags`) where `json_each`.`value` is ?)) or `a` = ?");
    ASSERT_EQ(two->values.size(), 3u);
    EXPECT_EQ(two->values[0], Value(std::int64_t{1}));
    EXPECT_EQ(two->values[1], Value("a"));
    // An empty array binds nothing and only checks that the column is an array. An object or a
    // nested array is rejected with a compile error instead of producing SQL.
    EXPECT_EQ(text_of(contains(json("[]"), false)), "select * from `t` where json_type(`tags`) is 'array'");
    EXPECT_EQ(text_of(contains(json("{\"a\": 1}"), false)),
              "error: `json_contains` on SQLite checks only scalars and arrays of scalars");
    EXPECT_EQ(text_of(contains(json("[[1]]"), false)),
              "error: `json_contains` on SQLite checks only scalars and arrays of scalars");
}

TEST(CompileValues, PlaceholdersAndBoundValues) {
    Select s = where(col("a").eq(std::int32_t{1}));
    s.filter.push_back(col("b").eq("x"));
    s.filter.push_back(col("options->count").eq(5));
    s.filter.push_back(col("options->on").eq(true));
    auto pg = compile(Dialect::postgresql, Operation::Select{s});
    ASSERT_TRUE(pg);
    EXPECT_EQ(pg->sql, "select * from \"t\" where \"a\" = $1 and \"b\" = $2 and \"options\"::jsonb->'count' = $3 and "
                       "\"options\"::jsonb->'on' = $4");
    ASSERT_EQ(pg->values.size(), 4u);
    // Integers arrive widened; JSON comparands as JSON values.
    EXPECT_EQ(pg->values[0], Value(std::int64_t{1}));
    EXPECT_EQ(pg->values[1], Value("x"));
    EXPECT_EQ(pg->values[2].kind(), Kind::json);
    EXPECT_EQ(pg->values[3].kind(), Kind::json);

    auto mysql = compile(Dialect::mysql, Operation::Select{std::move(s)});
    ASSERT_TRUE(mysql);
    ASSERT_EQ(mysql->values.size(), 4u);
    EXPECT_EQ(mysql->values[0], Value(std::int32_t{1}));
    // For MySQL the JSON comparand true is bound as the text "true", not as a JSON value.
    EXPECT_EQ(mysql->values[3], Value("true"));

    // The equality with a null binds nothing, so only the two comparisons are bound: the float 1.5
    // widened to a double and the null integer widened to a null big integer.
    Select small = where(col("a").eq(Value::null(Kind::small_integer)).not_());
    small.filter.push_back(col("r").compare(Value::of<Kind::real>(std::optional<float>(1.5f)), CompareOp::lt));
    small.filter.push_back(col("s").compare(Value::null(Kind::integer), CompareOp::lt));
    auto widened = compile(Dialect::postgresql, Operation::Select{std::move(small)});
    ASSERT_TRUE(widened);
    ASSERT_EQ(widened->values.size(), 2u);
    EXPECT_EQ(widened->values[0], Value::of<Kind::double_>(std::optional<double>(1.5)));
    EXPECT_EQ(widened->values[1], Value::null(Kind::big_integer));

    // SQLite's case-sensitive LIKE binds the pattern as GLOB's.
    Select globs = where(like(col("a"), "a%b_c\\*[", LikeEscape::backslash, LikeCase::sensitive));
    globs.filter.push_back(like(col("a"), "x\\%?\\", LikeEscape::driver, LikeCase::sensitive));
    globs.filter.push_back(like(col("a"), "\\_\\", LikeEscape::backslash, LikeCase::sensitive));
    auto glob = compile(Dialect::sqlite, Operation::Select{std::move(globs)});
    ASSERT_TRUE(glob);
    ASSERT_EQ(glob->values.size(), 3u);
    // With a backslash escape, `%` becomes `*`, `_` becomes `?`, the escaped `*` becomes `[*]`,
    // and `[` becomes `[[]`.
    EXPECT_EQ(glob->values[0], Value("a*b?c[*][[]"));
    // With the driver escape the backslashes stay literal: `%` becomes `*` and `?` is wrapped as
    // `[?]`.
    EXPECT_EQ(glob->values[1], Value("x\\*[?]\\"));
    // The escaped `_` stays a literal `_`, and the trailing lone backslash is kept as it is.
    EXPECT_EQ(glob->values[2], Value("_\\"));

    auto exists = compile(Dialect::sqlite, Operation::Exists{where(col("id").eq(3))});
    ASSERT_TRUE(exists);
    // Exists wraps the select and names its single column `exists`.
    EXPECT_EQ(exists->sql, "select exists(select * from `t` where `id` = ?) as `exists`");
}

// Writes each value as a literal, as the DDL compiler's binder does.
class LiteralBinder final : public Binder {
public:
    // Every bound value is written into the SQL text in angle brackets, so a test can see exactly
    // where and in what form the compiler passed each value.
    Result<> bind(Dialect, Compiler& compiler, Value value) override {
        compiler.sql += "<" + value.to_debug_string() + ">";
        return {};
    }
};

TEST(CompileFragment, WritesWhatTheCallersBinderWrites) {
    LiteralBinder binder;
    // The fragment contains only the condition, with no select around it, and each value goes
    // through the given binder rather than a placeholder.
    auto condition = compile_fragment(Dialect::sqlite, col("a").compare(0, CompareOp::gt).or_(col("b").is_null()), binder);
    EXPECT_EQ(condition.value_or("failed"), "`a` > <Integer(Some(0))> or `b` is null");
    auto expression = compile_fragment(Dialect::postgresql, binary(col("a"), BinaryOp::add, 1), binder);
    EXPECT_EQ(expression.value_or("failed"), "\"a\" + <Integer(Some(1))>");
    // Letters, digits and `_` pass unchanged. An empty name or any other character fails, and the
    // failure carries status 500.
    EXPECT_EQ(plain_identifier("english_2").value_or(""), "english_2");
    EXPECT_EQ(plain_identifier("").error().to_string(), "`` must contain only letters, digits, and `_`");
    EXPECT_EQ(plain_identifier("a-b").error().status(), 500);
}

}  // namespace
}  // namespace halvern::db::builder::compile
