/*
 * Tests identifier quoting per dialect, table-name parsing, name validation, reserved aliases and
 * which dialects support RETURNING.
 */
#include <halvern/db/identifier.hpp>

#include <gtest/gtest.h>

namespace halvern::db::identifier {
namespace {

using backend::Dialect;

TEST(Identifier, QuotesPerDialect) {
    struct Case {
        Dialect dialect;
        std::string_view text;
        std::string_view part, dotted;
    };
    // `quote_part` quotes the whole text as one part and doubles only the dialect's own quote
    // character. `quote` splits at every dot, so "a..b" yields an empty middle part and "a." an
    // empty last one.
    const Case cases[] = {
        {Dialect::sqlite, "posts", "`posts`", "`posts`"},
        {Dialect::postgresql, "public.posts", "\"public.posts\"", "\"public\".\"posts\""},
        {Dialect::sqlite, "odd`name", "`odd``name`", "`odd``name`"},
        {Dialect::postgresql, "odd\"name", "\"odd\"\"name\"", "\"odd\"\"name\""},
        {Dialect::sqlite, "odd\"name", "`odd\"name`", "`odd\"name`"},
        {Dialect::mysql, "a..b", "`a..b`", "`a`.``.`b`"},
        {Dialect::mariadb, "a.", "`a.`", "`a`.``"},
        {Dialect::sqlite, "", "``", "``"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(quote_part(c.dialect, c.text), c.part);
        EXPECT_EQ(quote(c.dialect, c.text), c.dotted);
    }
}

TEST(Identifier, TableNamesSplitAtTheFirstDot) {
    EXPECT_EQ(TableName::parse("posts"), (TableName{std::nullopt, "posts"}));
    EXPECT_EQ(TableName::parse("main.posts"), (TableName{"main", "posts"}));
    // `parse` splits at the first dot only, so its quoted form has two parts where `quote` gives
    // three.
    TableName nested = TableName::parse("a.b.c");
    EXPECT_EQ(nested, (TableName{"a", "b.c"}));
    EXPECT_EQ(nested.quoted(Dialect::sqlite), "`a`.`b.c`");
    EXPECT_EQ(quote(Dialect::sqlite, "a.b.c"), "`a`.`b`.`c`");
    EXPECT_EQ(TableName::parse("public.posts").quoted(Dialect::postgresql), "\"public\".\"posts\"");
    EXPECT_EQ(TableName::parse("").name, "");
    // With no schema, `schema_or_main` falls back to "main".
    EXPECT_EQ(TableName::parse("posts").schema_or_main(), "main");
    EXPECT_EQ(nested.schema_or_main(), "a");
    EXPECT_EQ(nested.display(), "a.b.c");
    EXPECT_EQ(nested.to_debug_string(), "TableName { schema: Some(\"a\"), name: \"b.c\" }");
    EXPECT_EQ(TableName::parse("posts").to_debug_string(), "TableName { schema: None, name: \"posts\" }");
}

TEST(Identifier, ValidNames) {
    for (std::string_view good : {"jobs", "_jobs2", "app.jobs", "main.jobs"}) EXPECT_TRUE(is_valid_name(good)) << good;
    // The rejected names cover a leading digit, an empty part beside a dot, a second dot, a
    // hyphen, a space, an empty name and a non-ASCII letter.
    for (std::string_view bad : {"2jobs", "2fa", "app.", ".jobs", "jobs.", "a.b.c", "job-s", "jo bs", "", "caf\xc3\xa9"}) {
        EXPECT_FALSE(is_valid_name(bad)) << bad;
    }
}

TEST(Identifier, ReservedAliasesCountUp) {
    std::string first = reserved_alias();
    ASSERT_TRUE(first.starts_with("halvern_reserved_"));
    // 17 is the length of "halvern_reserved_". The next call must return the following number, so
    // nothing else may take an alias between the two calls.
    std::uint64_t n = std::stoull(first.substr(17));
    EXPECT_EQ(reserved_alias(), "halvern_reserved_" + std::to_string(n + 1));
}

TEST(Identifier, OnlyMySqlCantReturnRows) {
    EXPECT_FALSE(backend::supports_returning(Dialect::mysql));
    EXPECT_TRUE(backend::supports_returning(Dialect::mariadb));
    EXPECT_TRUE(backend::supports_returning(Dialect::postgresql));
    EXPECT_TRUE(backend::supports_returning(Dialect::sqlite));
    EXPECT_EQ(backend::debug_name(Dialect::mariadb), "MariaDB");
}

}  // namespace
}  // namespace halvern::db::identifier
