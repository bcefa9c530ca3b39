/*
 * Tests `write_value`, which turns a Literal into SQL text per dialect. It checks the exact text
 * for each kind, that float text reads back as the same double without an exponent, and the errors
 * for values that can't be written.
 */
#include <halvern/db/literal.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace halvern::db::literal {
namespace {

using backend::Dialect;

// The expected text per dialect; the MySQL column is checked for MariaDB as well.
struct Case {
    Literal literal;
    const char* postgresql;
    const char* mysql;  // MariaDB writes the same
    const char* sqlite;
};

Literal bytes(std::vector<std::uint8_t> value) { return Literal{Literal::Binary{std::move(value)}}; }
Literal real(double value) { return Literal{Literal::Float{value}}; }

TEST(WriteValue, WritesEachKindPerDialect) {
    // Negative numbers, including -0, are wrapped in parentheses, while zero is not. PostgreSQL
    // strings use the E'' form with backslashes doubled, and SQLite doubles only the quote. MySQL
    // writes the text's UTF-8 bytes in hex after _utf8mb4. Binary values become a bytea cast in
    // PostgreSQL and X'' elsewhere.
    const Case cases[] = {
        {Literal{Literal::Null{}}, "NULL", "NULL", "NULL"},
        {Literal{Literal::Boolean{true}}, "TRUE", "1", "1"},
        {Literal{Literal::Boolean{false}}, "FALSE", "0", "0"},
        {Literal{Literal::Integer{-1}}, "(-1)", "(-1)", "(-1)"},
        {Literal{Literal::Integer{0}}, "0", "0", "0"},
        {Literal{Literal::Integer{std::numeric_limits<std::int64_t>::min()}}, "(-9223372036854775808)",
         "(-9223372036854775808)", "(-9223372036854775808)"},
        {Literal{Literal::Unsigned{std::numeric_limits<std::uint64_t>::max()}}, "18446744073709551615",
         "18446744073709551615", "18446744073709551615"},
        {real(2.5), "2.5", "2.5", "2.5"},
        {real(1.0), "1", "1", "1"},
        {real(0.1), "0.1", "0.1", "0.1"},
        {real(-0.0), "(-0)", "(-0)", "(-0)"},
        {real(-2.5), "(-2.5)", "(-2.5)", "(-2.5)"},
        {real(1e21), "1000000000000000000000", "1000000000000000000000", "1000000000000000000000"},
        {real(1.5e-7), "0.00000015", "0.00000015", "0.00000015"},
        {Literal::from_str("it's"), "E'it''s'", "_utf8mb4 X'69742773'", "'it''s'"},
        {Literal::from_str("a\\b"), "E'a\\\\b'", "_utf8mb4 X'615c62'", "'a\\b'"},
        {Literal::from_str(""), "E''", "_utf8mb4 X''", "''"},
        {Literal::from_str("größe"), "E'größe'", "_utf8mb4 X'6772c3b6c39f65'", "'größe'"},
        {bytes({0x00, 0xff}), "E'\\\\x00ff'::pg_catalog.bytea", "X'00ff'", "X'00ff'"},
        {bytes({}), "E'\\\\x'::pg_catalog.bytea", "X''", "X''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sqlite);
        const std::pair<Dialect, const char*> expected[] = {
            {Dialect::postgresql, c.postgresql}, {Dialect::mysql, c.mysql},
            {Dialect::mariadb, c.mysql},         {Dialect::sqlite, c.sqlite}};
        for (auto [dialect, text] : expected) {
            auto written = write_value(c.literal, dialect);
            ASSERT_TRUE(written) << written.error().to_string();
            EXPECT_EQ(*written, text) << static_cast<int>(dialect);
        }
    }
}

TEST(WriteValue, FloatTextReadsBackAsTheSameNumber) {
    // Includes the smallest subnormal and the largest double, whose exponent-free texts run to
    // hundreds of digits.
    const double values[] = {0.1 + 0.2, 1.0 / 3.0, 123456.789, 5e-324, std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(), 9007199254740993.0, 1e-10};
    for (double value : values) {
        auto written = write_value(real(value), Dialect::sqlite);
        ASSERT_TRUE(written);
        EXPECT_EQ(written->find_first_of("eE"), std::string::npos) << *written;
        // `strtod` must give back the very same double, so the text is an exact round trip and not
        // a rounded approximation.
        EXPECT_EQ(std::strtod(written->c_str(), nullptr), value) << *written;
    }
    // 0.1 + 0.2 needs 17 significant digits to read back, so it does not print as 0.3.
    EXPECT_EQ(*write_value(real(0.1 + 0.2), Dialect::sqlite), "0.30000000000000004");
}

TEST(WriteValue, RefusesWhatCantBeWritten) {
    // NaN and both infinities share one message. Text containing a NUL byte is refused for every
    // dialect, MySQL's hex form included.
    const std::pair<Literal, const char*> cases[] = {
        {real(std::nan("")), "can't escape a non-finite database literal"},
        {real(std::numeric_limits<double>::infinity()), "can't escape a non-finite database literal"},
        {real(-std::numeric_limits<double>::infinity()), "can't escape a non-finite database literal"},
        {Literal::from_str(std::string_view("a\0b", 3)), "can't escape NUL-containing text; bind or escape binary bytes"},
    };
    for (const auto& [literal, message] : cases) {
        for (Dialect dialect : {Dialect::postgresql, Dialect::mysql, Dialect::mariadb, Dialect::sqlite}) {
            auto written = write_value(literal, dialect);
            // If the write unexpectedly succeeds, the text it produced is printed.
            ASSERT_FALSE(written) << *written;
            EXPECT_EQ(written.error().to_string(), message);
            EXPECT_EQ(written.error().status(), 500);
        }
    }
}

}  // namespace
}  // namespace halvern::db::literal
