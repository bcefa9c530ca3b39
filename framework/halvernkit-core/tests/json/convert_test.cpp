/*
 * Tests record conversion: a struct declares json_name and a json_fields tuple of named member
 * pointers, and the converters use that list for writing, reading and error messages. Writing
 * follows tuple order, while reading accepts an object by key or an array by position. Each error
 * carries a path from the root to the bad value, plus the line and column in the source text.
 */
#include <halvern/json/record.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvern::json::convert_test {

// The tuple order fixes both the written key order and the array-form positions. The optional age
// writes as null when empty and may be left out when read.
struct Address {
    std::string email;
    std::string name;
    std::optional<std::uint32_t> age;

    // json_name appears in type errors as "struct Address".
    static constexpr std::string_view json_name = "Address";
    static constexpr auto json_fields() {
        return std::tuple{field("email", &Address::email), field("name", &Address::name),
                          field("age", &Address::age)};
    }
    friend bool operator==(const Address&, const Address&) = default;
};

// Nests a vector of records and a string-keyed map, so error paths show both index steps and key
// steps.
struct Book {
    std::vector<Address> authors;
    std::map<std::string, double> prices;

    static constexpr std::string_view json_name = "Book";
    static constexpr auto json_fields() {
        return std::tuple{field("authors", &Book::authors), field("prices", &Book::prices)};
    }
};

namespace {

TEST(Record, WritesFieldsInOrderAndReadsThemBack) {
    Address address{"a@b.c", "Ann", 41};
    Expected<std::string> text = to_json_text(address);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"email":"a@b.c","name":"Ann","age":41})");
    EXPECT_EQ(from_json_text<Address>(*text), address);
    // An empty optional is written as null rather than being left out.
    EXPECT_EQ(to_json_text(Address{"x", "y", {}}), R"({"email":"x","name":"y","age":null})");
}

TEST(Record, ReadsTheObjectOrTheArrayForm) {
    // Unknown keys such as extra are skipped and key order doesn't matter. The absent age becomes
    // empty, while an absent name would be an error.
    EXPECT_EQ(from_json_text<Address>(R"({"name":"N","extra":[1],"email":"E"})"),
              (Address{"E", "N", {}}));
    // The array form maps elements by position: 0 to email, 1 to name and 2 to age.
    EXPECT_EQ(from_json_text<Address>(R"(["E","N",7])"), (Address{"E", "N", 7}));
}

TEST(Record, NamesTheFaultAndThePathOfTheBadValue) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    for (const Case& c : {
             // Column choices differ by fault: the start of the bad value (31 for age's -1), the
             // object's start for a missing field, the closing brace (column 36) for the repeated
             // email, and one past the end (column 10) for cut-off text. 1.0 is refused for an
             // integer field even though its value is whole.
             Case{R"({"email":"E"})", "missing field `name` at line 1 column 1"},
             Case{R"({"email":"E","name":"N","email":"F"})", "duplicate field `email` at line 1 column 36"},
             Case{R"("x")", "invalid type: string \"x\", expected struct Address at line 1 column 1"},
             Case{R"(["E"])", "invalid length 1, expected struct Address with 3 elements at line 1 column 1"},
             Case{"[\"E\",\n  2,3]", "[1]: invalid type: number `2`, expected a string at line 2 column 3"},
             Case{R"({"email":"E","name":"N","age":-1})",
                  "age: invalid value: number `-1`, expected an integer from 0 to 4294967295 at line 1 column 31"},
             Case{R"({"email":"E","name":"N","age":1.0})",
                  "age: invalid value: number `1.0`, expected an integer from 0 to 4294967295 at line 1 column 31"},
             Case{"{\"email\":", "expected value at line 1 column 10"},
         }) {
        SCOPED_TRACE(c.text);
        Expected<Address> address = from_json_text<Address>(c.text);
        ASSERT_FALSE(address);
        EXPECT_EQ(address.error().text(), c.error);
    }

    Expected<Book> book = from_json_text<Book>(
        R"({"authors":[{"email":"a","name":"b"},{"email":"c","name":true}],"prices":{}})");
    ASSERT_FALSE(book);
    // Paths join keys with dots and indexes with brackets. Column 58 is where true starts.
    EXPECT_EQ(book.error().path(), "authors[1].name");
    EXPECT_EQ(book.error().text(), "authors[1].name: invalid type: boolean `true`, expected a string at line 1 column 58");

    Expected<Book> prices = from_json_text<Book>(R"({"authors":[],"prices":{"eur":"1"}})");
    ASSERT_FALSE(prices);
    // A map key becomes a path step just like a field name, so the path is prices.eur.
    EXPECT_EQ(prices.error().text(), "prices.eur: invalid type: string \"1\", expected a number at line 1 column 31");
}

TEST(Record, RefusesFloatsJsonCannotWrite) {
    // NaN has no JSON form, so to_json fails with the map key's path rather than writing null. A
    // whole double such as 2 is then written as 2.0.
    Book book{{}, {{"eur", 1.5}, {"usd", std::nan("")}}};
    Expected<Value> json = to_json(book);
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error().text(), "prices.usd: not a JSON number");
    book.prices["usd"] = 2;
    EXPECT_EQ(to_json_text(book), R"({"authors":[],"prices":{"eur":1.5,"usd":2.0}})");
}

TEST(Convert, ChecksIntegerRanges) {
    // The int8 range is checked against the number's text. 128 overflows, 1e2 is refused even
    // though it equals 100, and a quoted "1" is a type error rather than a value error.
    auto read = [](std::string_view text) { return from_json<std::int8_t>(*parse(text)); };
    EXPECT_EQ(read("-128"), -128);
    EXPECT_EQ(read("128").error().text(),
              "invalid value: number `128`, expected an integer from -128 to 127");
    EXPECT_EQ(read("1e2").error().text(),
              "invalid value: number `1e2`, expected an integer from -128 to 127");
    EXPECT_EQ(read("\"1\"").error().text(),
              "invalid type: string \"1\", expected an integer from -128 to 127");
    // The full uint64 range reads exactly.
    EXPECT_EQ(from_json<std::uint64_t>(*parse("18446744073709551615")), UINT64_MAX);
    // 1e39 is outside float's range and is refused, while 1e-400 underflows to 0.0 instead of
    // failing. The overflowing vector element is reported with its index and the line it sits on.
    EXPECT_EQ(from_json<float>(*parse("1e39")).error().text(),
              "invalid value: number `1e39`, expected a number in the floating-point range");
    EXPECT_EQ(from_json_text<double>("1e-400"), 0.0);
    EXPECT_EQ(from_json_text<std::vector<double>>("[1,\n1e99999999999999999999]").error().text(),
              "[1]: invalid value: number `1e99999999999999999999`, expected a number in the "
              "floating-point range at line 2 column 1");
    // A default Value, which is JSON null, reads as an empty optional.
    Expected<std::optional<int>> none = from_json<std::optional<int>>(Value());
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
}

TEST(Convert, PlacesDataErrorsOfKeysWithEscapes) {
    Expected<std::map<std::string, int>> read =
        from_json_text<std::map<std::string, int>>("{\"a\\\"b\":1,\n\"a\\u0022b\":2}");
    ASSERT_FALSE(read);  // both keys spell a"b
    EXPECT_EQ(read.error().text(), "duplicate field `a\"b` at line 2 column 13");

    Expected<std::map<std::string, int>> bad =
        from_json_text<std::map<std::string, int>>("{\"x\":1,\n \"\\u0041\":\"2\"}");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(),
              "A: invalid type: string \"2\", expected an integer from -2147483648 to 2147483647 "
              "at line 2 column 11");
}

}  // namespace
}  // namespace halvern::json::convert_test
