/*
 * Exercises decoding of SQLite result rows. Each test builds a Row from column names and typed
 * SqlValue cells, then reads cells by name or index. get leaves the cell in place, while take
 * moves its text out. The expected error texts pin down how decoding failures are worded, and
 * cause_of digs out the driver reason beneath them. decode_row maps a whole row to one scalar or a
 * tuple, and the last test decodes Timestamp from integer, real and text cells.
 */
#include <halvern/db/neutral/row.hpp>

#include <gtest/gtest.h>

namespace halvern::db::neutral::row {
namespace {

// Each helper fills the SqlValue aggregate positionally (storage class, then integer, real and
// text payloads) with the unused payloads zeroed; null() is the default-constructed value, which
// decodes as NULL below.
SqlValue integer(std::int64_t v) { return {StorageClass::integer, v, 0, {}}; }
SqlValue real(double v) { return {StorageClass::real, 0, v, {}}; }
SqlValue text(std::string v) { return {StorageClass::text, 0, 0, std::move(v)}; }
SqlValue null() { return {}; }

// One declared type per name, so Columns::make always gets two lists of equal length.
Row make_row(std::vector<std::string> names, std::vector<SqlValue> values) {
    std::vector<std::string> declared(names.size());
    return Row(Columns::make(std::move(names), std::move(declared)), std::move(values));
}

// Gives the source text of the sqlite::DriverError under a decoding error, or an empty string when
// the cause is another type or has no source, so a test can check the inner reason apart from the
// column prefix.
std::string cause_of(const error::Error& error) {
    const auto* driver = error.cause().as<sqlite::DriverError>();
    return driver != nullptr && driver->source() != nullptr ? driver->source()->to_string() : "";
}

// A NULL cell reads as nullopt through std::optional but fails a plain std::string read, and the
// error names the column as it was asked for.
TEST(Row, NullOnlyDecodesIntoOptional) {
    Row row = make_row({"title"}, {null()});
    EXPECT_EQ(*row.get<std::optional<std::string>>("title"), std::nullopt);
    auto strict = row.get<std::string>("title");
    ASSERT_FALSE(strict);
    EXPECT_TRUE(strict.error().to_string().starts_with("error occurred while decoding column title: unexpected null"));
}

// Cells are a=0, b=1, c=5, d=text "1", e=-1, f=1.0. bool takes any integer, 0 as false and any
// other as true, but not text even when it holds digits. Text also fails an optional integer read,
// so optional relaxes only NULL. -1 into uint64 fails with the driver's too-small cause while 0
// fits. A real into int64 is a type mismatch, and a column asked for by index is named by its
// index.
TEST(Row, StorageClassDecidesTheDecoding) {
    Row row = make_row({"a", "b", "c", "d", "e", "f"}, {integer(0), integer(1), integer(5), text("1"), integer(-1), real(1.0)});
    EXPECT_EQ(*row.get<bool>(0), false);
    EXPECT_EQ(*row.get<bool>(1), true);
    EXPECT_EQ(*row.get<bool>(2), true);
    EXPECT_FALSE(row.get<bool>(3));
    EXPECT_FALSE(row.get<std::optional<std::int64_t>>("d"));
    auto negative = row.get<std::uint64_t>(4);
    ASSERT_FALSE(negative);
    EXPECT_EQ(cause_of(negative.error()), "number too small to fit in target type");
    EXPECT_EQ(*row.get<std::uint64_t>(0), 0u);
    auto mismatch = row.get<std::int64_t>(5);
    ASSERT_FALSE(mismatch);
    EXPECT_TRUE(mismatch.error().to_string().starts_with("error occurred while decoding column 5: mismatched types"));
}

// Each byte string is read twice, once through get and once through take, so both paths must apply
// the same UTF-8 check; the case names say what each string is.
TEST(Row, TextMustBeWellFormedUtf8) {
    struct Case {
        std::string_view name;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"every length", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
        {"the last scalar value", "\xf4\x8f\xbf\xbf", true},
        {"overlong", "\xc0\xaf", false},
        {"overlong three bytes", "\xe0\x80\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"truncated", "ab\xe2\x82", false},
    };
    for (const Case& c : cases) {
        for (bool taken : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (taken ? ", taken" : ", read"));
            Row row = make_row({"body"}, {text(c.bytes)});
            auto read = taken ? row.take<std::string>(0) : row.get<std::string>(0);
            if (c.valid) {
                ASSERT_TRUE(read) << read.error().to_string();
                EXPECT_EQ(*read, c.bytes);
                continue;
            }
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().to_string(), "error occurred while decoding column 0: invalid utf-8 sequence in TEXT value");
            EXPECT_EQ(cause_of(read.error()), "invalid utf-8 sequence in TEXT value");
            // A refused read, even through take, leaves the cell's original bytes in the row.
            EXPECT_EQ(row.raw(0).bytes, c.bytes);
        }
    }
}

// Taking a column moves its text out of the row, with the checks of a reading: NULL only into an
// optional, and no text from a number.
TEST(Row, TakingMovesTheTextOutWithTheChecksOfAReading) {
    Row row = make_row({"title", "cover", "id"}, {text("A title long enough to live on the heap"), null(), integer(4)});
    auto title = row.take<std::string>("title");
    ASSERT_TRUE(title) << title.error().to_string();
    EXPECT_EQ(*title, "A title long enough to live on the heap");
    // The raw cell is empty after take: the text was moved out, not copied.
    EXPECT_TRUE(row.raw(0).bytes.empty());
    EXPECT_EQ(*row.take<std::optional<std::string>>("cover"), std::nullopt);
    // Taking a NULL as optional leaves it NULL, so a strict take of the same column still fails on
    // NULL.
    auto strict = row.take<std::string>("cover");
    ASSERT_FALSE(strict);
    EXPECT_TRUE(strict.error().to_string().starts_with("error occurred while decoding column cover: unexpected null"));
    auto number = row.take<std::string>("id");
    ASSERT_FALSE(number);
    EXPECT_TRUE(number.error().to_string().starts_with("error occurred while decoding column id: mismatched types"));
    // The mismatched take above didn't consume the integer, so taking it as int64 still yields 4.
    EXPECT_EQ(*row.take<std::int64_t>("id"), 4);
}

// With duplicate names, lookup by name resolves to the later column (id gives 2, not 1). Lookup is
// case sensitive, so title doesn't match Title. An index past the end reports both the length and
// the index.
TEST(Row, ResolvesColumns) {
    Row row = make_row({"id", "Title", "id"}, {integer(1), text("x"), integer(2)});
    EXPECT_EQ(*row.get<std::int64_t>("id"), 2);
    auto missing = row.get<std::string>("title");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "no column found for name: title");
    auto outside = make_row({"a", "b"}, {integer(1), integer(2)}).get<std::int64_t>(3);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().to_string(), "column index out of bounds: the len is 2, but the index is 3");
}

// decode_row into a scalar needs exactly one column. Into a tuple it needs one column per element,
// or it fails with the counts expected and returned (2 and 3 for the row three below).
TEST(Row, MapsWholeRows) {
    Row one = make_row({"count(*)"}, {integer(3)});
    EXPECT_EQ(*decode_row<std::int64_t>(one), 3);
    Row two = make_row({"a", "b"}, {integer(1), text("x")});
    EXPECT_EQ(decode_row<std::int64_t>(two).error().to_string(), "a single-value database query must return exactly one column");
    auto pair = decode_row<std::tuple<std::int64_t, std::string>>(two);
    ASSERT_TRUE(pair);
    EXPECT_EQ(*pair, std::make_tuple(std::int64_t{1}, std::string("x")));
    // Decoding from an lvalue row copies, so the text is still in the row.
    EXPECT_EQ(two.raw(1).bytes, "x");
    // A row that is given up hands its texts to the tuple.
    auto taken = decode_row<std::tuple<std::int64_t, std::string>>(std::move(two));
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, std::make_tuple(std::int64_t{1}, std::string("x")));
    EXPECT_EQ(two.raw(1).bytes, "");  // NOLINT(bugprone-use-after-move): the row keeps an empty value
    Row three = make_row({"a", "b", "c"}, {integer(1), integer(2), integer(3)});
    EXPECT_EQ((decode_row<std::tuple<std::int64_t, std::int64_t>>(three).error().to_string()),
              "a database query mapped to a tuple must return one column per element, 2 expected and 3 returned");
}

// Integer 0, real Julian day 2440587.5 and the ISO text all decode to instant 0; Julian day
// 2440588.0 is half a day later, 43200 seconds.
TEST(Row, DecodesInstantsFromEveryStorageClass) {
    Row row = make_row({"a", "b", "c", "d"}, {integer(0), real(2440587.5), text("1970-01-01T00:00:00Z"), real(2440588.0)});
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(*row.get<Timestamp>(i), (Timestamp{0, 0}));
    EXPECT_EQ(*row.get<Timestamp>(3), (Timestamp{43200, 0}));
}

}  // namespace
}  // namespace halvern::db::neutral::row
