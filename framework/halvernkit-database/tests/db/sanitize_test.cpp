/*
 * Checks sanitize_literals, which replaces string and number literals in SQL with ? and returns
 * nothing when a quote, dollar quote or block comment is left open. It also covers the helpers
 * quoted_end and number_len, and the statement span that records sanitised text. Each table row
 * has one expected result shared by PostgreSQL and SQLite and one shared by MySQL and MariaDB,
 * because those groups differ on double quotes, backslash escapes and # comments. The span case
 * shows that text which can't be sanitised is recorded as empty while the other span fields stay.
 */
#include <halvern/db/sanitize.hpp>

#include <halvern/db/query/span.hpp>
#include <halvern/trace/capture.hpp>

#include <gtest/gtest.h>

namespace halvern::db::sanitize {
namespace {

using backend::Dialect;

// Marks a row where sanitising must fail for that dialect group.
constexpr std::optional<std::string_view> kAbsent = std::nullopt;

// sql is sanitised for all four dialects; the first expectation applies to PostgreSQL and SQLite,
// the second to MySQL and MariaDB.
struct Case {
    std::string_view sql;
    std::optional<std::string_view> postgresql_and_sqlite;
    std::optional<std::string_view> mysql_family;
};

TEST(SanitizeLiterals, FollowsTheTable) {
    const Case cases[] = {
        {"select * from users where name = 'O''Brien' and age > 42",
         "select * from users where name = ? and age > ?", "select * from users where name = ? and age > ?"},
        {"SELECT * FROM t WHERE a = 'x''y' AND b = 12.5 AND c1 = ?", "SELECT * FROM t WHERE a = ? AND b = ? AND c1 = ?",
         "SELECT * FROM t WHERE a = ? AND b = ? AND c1 = ?"},
        // Placeholders and dollar quoting.
        {"select $1, $12 from t", "select $1, $12 from t", "select $1, $12 from t"},
        {"do $fn$ select 1 $fn$;", "do ?;", "do ?;"},
        {"do $$ it's $$", "do ?", "do ?"},
        {"do $fn$ select 1", kAbsent, kAbsent},
        {"do $fn$ x $other$", kAbsent, kAbsent},
        {"select a$1, $ x", "select a$?, $ x", "select a$?, $ x"},
        // Double quotes: identifiers, or strings on the MySQL family.
        {"select \"users\".id from \"users\"", "select \"users\".id from \"users\"", "select ?.id from ?"},
        {"select \"a\"\"b\"", "select \"a\"\"b\"", "select ?"},
        {"select \"a\\\"b\"", kAbsent, "select ?"},
        {"select \"open", kAbsent, kAbsent},
        {"select `it's` from `t`", "select `it's` from `t`", "select `it's` from `t`"},
        {"select `open", kAbsent, kAbsent},
        // Backslashes escape on the MySQL family only.
        {"select 'it\\'s'", kAbsent, "select ?"},
        {"select 'a\\' , 'b'", "select ? , ?", kAbsent},
        {"select 'open", kAbsent, kAbsent},
        // Prefixed strings.
        {"select E'a\\'b', e'x'", "select ?, ?", "select ?, ?"},
        {"select X'ff', x'00', B'101', N'name', n'it''s'", "select ?, ?, ?, ?, ?", "select ?, ?, ?, ?, ?"},
        {"select N'a\\'b'", kAbsent, "select ?"},
        {"select max'x'", "select max?", "select max?"},
        {"select E'open", kAbsent, kAbsent},
        // Numbers, and digits inside names.
        {"select t1.col2 from t1 where x = $2", "select t1.col2 from t1 where x = $2", "select t1.col2 from t1 where x = $2"},
        {"select 3.14e-2, 0xFF, .5, 1e, 7.", "select ?, ?, ?, ?e, ?", "select ?, ?, ?, ?e, ?"},
        {"select 0b101, 1E+5, 2e-", "select ?, ?, ?e-", "select ?, ?, ?e-"},
        {"select -1, a-1, 0x", "select -?, a-?, ?x", "select -?, a-?, ?x"},
        // Comments.
        {"select 1 -- note 'x\nfrom t", "select ? \nfrom t", "select ? \nfrom t"},
        {"select a -- note", "select a ", "select a "},
        {"select /* x */a", "select  a", "select  a"},
        {"select /* open", kAbsent, kAbsent},
        {"select a # note\nfrom t", "select a # note\nfrom t", "select a \nfrom t"},
        {"select a # 'x", kAbsent, "select a "},
        // Other scripts' letters belong to names.
        {"select größe2, 名前 from t where größe = 3", "select größe2, 名前 from t where größe = ?",
         "select größe2, 名前 from t where größe = ?"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // Expands one row into four dialect checks, reusing each group's expectation for both of
        // its dialects.
        const std::pair<Dialect, std::optional<std::string_view>> expected[] = {
            {Dialect::postgresql, c.postgresql_and_sqlite},
            {Dialect::sqlite, c.postgresql_and_sqlite},
            {Dialect::mysql, c.mysql_family},
            {Dialect::mariadb, c.mysql_family}};
        for (auto [dialect, text] : expected) {
            auto sanitized = sanitize_literals(c.sql, dialect);
            // The dialect's enum value is printed so a failure shows which of the four dialects
            // diverged.
            EXPECT_EQ(sanitized, text) << static_cast<int>(dialect);
        }
    }
}

TEST(SanitizeLiterals, QuotedEndAndNumberLen) {
    // quoted_end returns the index just past the closing quote: in 'ab'c the closing quote sits at
    // 3, so 4. A doubled quote is skipped as an escape, so x'a''b' read from 1 ends at 7.
    EXPECT_EQ(quoted_end("'ab'c", 0, '\'', false), 4u);
    EXPECT_EQ(quoted_end("x'a''b'", 1, '\'', false), 7u);
    // With backslash escapes on, a backslash-quote pair does not close the string, so the first
    // case ends at 6 and the next never closes. Without them, a trailing doubled quote is an
    // escaped quote, so 'a'' never closes either.
    EXPECT_EQ(quoted_end("'a\\'b'", 0, '\'', true), 6u);
    EXPECT_EQ(quoted_end("'a\\'", 0, '\'', true), std::nullopt);
    EXPECT_EQ(quoted_end("'a''", 0, '\'', false), std::nullopt);
    // number_len measures a leading number. A hex or binary prefix needs a digit after it, so 0x
    // gives 1. An exponent needs digits, so 1e and 1e+ give 1. A second dot stops it, so 1.2.3
    // gives 3, while a trailing dot is kept, so 7. gives 2.
    const std::pair<std::string_view, std::size_t> numbers[] = {
        {"42 ", 2}, {"3.14e-2x", 7}, {"0xFFg", 4}, {"0B1", 3}, {"0x", 1}, {".5", 2}, {"7.", 2}, {"1e", 1},
        {"1e+", 1}, {"1E10", 4}, {"1.2.3", 3},
    };
    for (auto [text, length] : numbers) EXPECT_EQ(number_len(text), length) << text;
}

// What the statement span records: the sanitised text, or nothing for text that can't be read to
// its end, while the rest of the span is kept.
TEST(SanitizeLiterals, StatementSpanRecordsOnlyTextItCouldRead) {
    trace::fakes::Capture capture;
    // The first statement sanitises fully; the second leaves a quote open, so sanitising fails for
    // it.
    for (std::string_view sql : {"update posts set title = 'x' where id = 5", "update posts set title = 'x"}) {
        // The span stays entered while the event fires, so the event carries the span's fields.
        trace::Entered entered(query::statement_span(3, sql));
        trace::event(trace::Level::info, "halvern::db::test", {});
    }
    auto events = capture.events("halvern::db::test");
    ASSERT_EQ(events.size(), 2u);
    // Looks up a field in the innermost span of event i, returning a default Value when the name
    // is absent.
    auto field = [&](std::size_t i, std::string_view name) {
        for (const trace::Field& f : events[i].span_fields.back()) {
            if (f.name == name) return f.value;
        }
        return trace::Value{};
    };
    EXPECT_EQ(field(0, "db.query.text"), trace::Value(std::string("update posts set title = ? where id = ?")));
    // For the unreadable statement the text is Empty, yet the collection name is still recorded.
    EXPECT_EQ(field(1, "db.query.text"), trace::Value(trace::Empty{}));
    EXPECT_EQ(field(1, "db.collection.name"), trace::Value(std::string("posts")));
}

}  // namespace
}  // namespace halvern::db::sanitize
