/*
 * Tests the JSON parser mostly through round trips: text is parsed and written back compactly, so
 * equality with the input shows that number text, key order and escapes are kept. It also covers
 * how repeated keys are merged, reported or refused, the message, line, column and kind for each
 * rejected input, and the nesting limit.
 */
#include <halvern/json/parse.hpp>
#include <halvern/json/parse_repeated.hpp>
#include <halvern/json/write.hpp>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::json {
namespace {

// Returns the written value, or "error: " followed by the error text. A failed parse therefore
// shows up as a readable mismatch in EXPECT_EQ.
std::string round_trip(std::string_view text, const ParseOptions& options = {}) {
    Expected<Value> value = parse(text, options);
    if (!value) return "error: " + value.error().text();
    return write(*value);
}

TEST(Parse, WritesCompactTextBackByteForByte) {
    // Numbers keep their exact text, including -0, 1.50, 1E+2, integers beyond 64 bits and
    // exponents far outside double range. Non-ASCII characters are written raw.
    for (std::string_view text : {
             R"({"b":1,"a":[true,false,null],"c":{}})",
             "1.5",
             "123456789012345678901234567890",
             "-123456789012345678901234567890.000000000000000000001e-400",
             "[-0,0.0,1.50,1E+2,2e-3,18446744073709551616]",
             R"(["",[],{},[[{"x":[]}]]])",
             R"({"z":"é😀","y":"a\"b\\c\nd\u0001"})",
             "[1e-400,-1E+99999999999999999999,0.5e-2147483649,1e2147483648]",
             R"({"e99999999999":1e99999999999,"x":"1e99999999999"})",
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(round_trip(text), text);
    }
}

TEST(Parse, DropsBlanksAndDecodesEscapes) {
    struct Case {
        std::string_view text;
        std::string_view written;
    };
    for (const Case& c : {
             // Whitespace outside strings is dropped, and \/ and surrogate-pair escapes decode to
             // raw characters. On writing, \b, \f, \t and bytes below 0x20 are escaped again,
             // while 0x7f and U+2028 are written raw.
             Case{" \t\r\n[ 1 , { \"a\" : 2 } ]\n", R"([1,{"a":2}])"},
             Case{R"("\u00e9\/\ud83d\ude00")", "\"é/😀\""},
             Case{R"("\b\f\t\u001f\u007f")", "\"\\b\\f\\t\\u001f\x7f\""},
             Case{R"({"k\u0041":"\u2028"})", "{\"kA\":\"\u2028\"}"},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(round_trip(c.text), c.written);
    }
}

TEST(Parse, LaterRepeatedKeyWinsInTheFirstPosition) {
    // A repeated key keeps the slot of its first appearance with the last value, even when the
    // later value is of another kind.
    EXPECT_EQ(round_trip(R"({"a":1,"b":2,"a":3})"), R"({"a":3,"b":2})");
    EXPECT_EQ(round_trip(R"({"a":{"x":1},"a":[2]})"), R"({"a":[2]})");

    // With 100 keys and k7 repeated at the end, the merged value 1000 must still land in position
    // 7.
    std::string text = "{";
    std::string written = "{";
    for (int i = 0; i < 100; ++i) {
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        written += "\"k" + std::to_string(i) + "\":" + std::to_string(i == 7 ? 1000 : i) + ",";
    }
    text += "\"k7\":1000}";
    // Replaces the last comma with the closing brace.
    written.back() = '}';
    EXPECT_EQ(round_trip(text), written);
}

TEST(Parse, ReportsThePathsOfRepeatedKeysWhenAsked) {
    using Paths = std::vector<std::vector<std::string>>;
    struct Case {
        std::string_view text;
        Paths paths;
    };
    std::string wide = "{";
    for (int i = 0; i < 20; ++i) wide += "\"k" + std::to_string(i) + "\":0,";
    wide += "\"k3\":1,\"k9\":1}";
    // Each path runs from the root to the repeated key, with array indexes written as decimal
    // text. A key seen three times is reported twice, once for each repeat.
    const Case cases[] = {
        {R"({"a":1,"b":2})", {}},
        {R"({"a":1,"a":2,"a":3})", {{"a"}, {"a"}}},
        {R"({"x":[0,{"k":1,"k":2}],"y":{"z":{"q":1,"q":2}}})", {{"x", "1", "k"}, {"y", "z", "q"}}},
        {R"([{"a":1},[{"b":1,"b":2}]])", {{"1", "0", "b"}}},
        {wide, {{"k3"}, {"k9"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Paths paths;
        // parse_noting_repeated returns whether the text parsed, and appends one path per repeat
        // to paths.
        ASSERT_TRUE(parse_noting_repeated(c.text, paths));
        EXPECT_EQ(paths, c.paths);
    }
    Paths untouched;
    // The trailing x makes the parse fail, and nothing is reported even though a repeated key came
    // before it.
    EXPECT_FALSE(parse_noting_repeated(R"({"a":1,"a":2} x)", untouched));
    EXPECT_TRUE(untouched.empty()) << "text that doesn't read reports nothing";
}

TEST(Parse, RefusesRepeatedKeysWhenAsked) {
    Expected<Value> value =
        parse("{\"a\":1,\n \"a\":2}", ParseOptions{.repeated_keys = RepeatedKeys::reject});
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().text(), "duplicate field `a` at line 2 column 7");
}

// One rejected input with its expected message, 1-based line and column, and kind. The kind
// defaults to syntax, so only the truncated cases set eof.
struct Rejection {
    std::string_view text;
    std::string_view message;
    std::size_t line;
    std::size_t column;
    ErrorKind kind = ErrorKind::syntax;
};

// Lets gtest label a failing case by its input text instead of dumping the struct's bytes.
void PrintTo(const Rejection& rejection, std::ostream* out) { *out << rejection.text; }

class ParseRejection : public ::testing::TestWithParam<Rejection> {};

TEST_P(ParseRejection, NamesTheFaultAndWhereItIs) {
    const Rejection& c = GetParam();
    Expected<Value> value = parse(c.text);
    // If the parse unexpectedly succeeds, the failure message shows what was read.
    ASSERT_FALSE(value) << write(*value);
    EXPECT_EQ(value.error().message(), c.message);
    EXPECT_EQ(value.error().line(), c.line);
    EXPECT_EQ(value.error().column(), c.column);
    EXPECT_EQ(value.error().kind(), c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Truncated, ParseRejection,
    ::testing::Values(Rejection{"", "expected value", 1, 1, ErrorKind::eof},
                      Rejection{"  \n ", "expected value", 2, 2, ErrorKind::eof},
                      Rejection{"[1,", "expected value", 1, 4, ErrorKind::eof},
                      Rejection{"{\"a\":1", "expected `,` or `}`", 1, 7, ErrorKind::eof},
                      Rejection{"{\"a\"", "expected `:`", 1, 5, ErrorKind::eof},
                      Rejection{"\"abc", "unterminated string", 1, 5, ErrorKind::eof},
                      Rejection{"\"ab\\u00", "unterminated string", 1, 8, ErrorKind::eof},
                      Rejection{"tru", "expected `true`", 1, 4, ErrorKind::eof},
                      Rejection{"-", "invalid number", 1, 2, ErrorKind::eof}));

// Malformed input has kind syntax and points at the character that breaks the grammar: the 2 in
// "[1 2]" at column 4, or the e in "[1.e5]" at column 4. "1." points one past its end, and an
// embedded NUL counts as a trailing character.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ParseRejection,
    ::testing::Values(Rejection{"[1 2]", "expected `,` or `]`", 1, 4},
                      Rejection{"[1,]", "expected value", 1, 4},
                      Rejection{"{\"a\":1,}", "expected object key string", 1, 8},
                      Rejection{"{1:2}", "expected object key string", 1, 2},
                      Rejection{"{\"a\" 1}", "expected `:`", 1, 6},
                      Rejection{"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
                      Rejection{"[nul]", "expected `null`", 1, 2},
                      Rejection{"[1,fals]", "expected `false`", 1, 4},
                      Rejection{"[01]", "invalid number", 1, 3},
                      Rejection{"1.", "invalid number", 1, 3},
                      Rejection{"[1.e5]", "invalid number", 1, 4},
                      Rejection{"-a", "invalid number", 1, 2},
                      Rejection{"+1", "expected value", 1, 1},
                      Rejection{"[1]\n x", "trailing characters", 2, 2},
                      Rejection{"{} {}", "trailing characters", 1, 4},
                      Rejection{"[1}", "expected `,` or `]`", 1, 3},
                      Rejection{"{\"a\":-0.5]", "expected `,` or `}`", 1, 10},
                      Rejection{"[true}", "expected `,` or `]`", 1, 6},
                      Rejection{"[1x]", "expected `,` or `]`", 1, 3},
                      Rejection{std::string_view("1\0", 2), "trailing characters", 1, 2},
                      Rejection{"null!", "trailing characters", 1, 5},
                      Rejection{"[1e99999999999999999999 2]", "expected `,` or `]`", 1, 25},
                      Rejection{"'a'", "expected value", 1, 1}));

INSTANTIATE_TEST_SUITE_P(
    BadStrings, ParseRejection,
    ::testing::Values(Rejection{R"(["a\qb"])", "invalid escape", 1, 5},
                      Rejection{R"("\u12x4")", "invalid unicode escape", 1, 6},
                      Rejection{R"("\ud800")", "unpaired surrogate", 1, 8},
                      Rejection{R"("\ud800\u0041")", "invalid unicode escape", 1, 10},
                      Rejection{"\"a\tb\"", "control character in string", 1, 3},
                      Rejection{"\n\"a\nb\"", "control character in string", 2, 3},
                      Rejection{"{\"k\xff\":1}", "invalid UTF-8", 1, 4},
                      Rejection{"\"\xc0\xaf\"", "invalid UTF-8", 1, 2},           // overlong
                      Rejection{"\"\xed\xa0\x80\"", "invalid UTF-8", 1, 2},       // surrogate
                      Rejection{"\"\xf4\x90\x80\x80\"", "invalid UTF-8", 1, 2},   // above U+10FFFF
                      Rejection{"[\"ok\",\"\xe2\x82\"]", "invalid UTF-8", 1, 8}));  // cut short

// Depth 128 parses, while depth 129 fails at the 129th bracket. With max_depth 2, the failure is
// at column 7, the object inside the array that would open a third level.
TEST(Parse, LimitsNesting) {
    std::string deepest = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(parse(deepest));

    std::string deeper = std::string(129, '[') + std::string(129, ']');
    Expected<Value> value = parse(deeper);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().text(), "recursion limit exceeded at line 1 column 129");

    Expected<Value> limited = parse(R"({"a":[{"b":1}]})", ParseOptions{.max_depth = 2});
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().text(), "recursion limit exceeded at line 1 column 7");
}

}  // namespace
}  // namespace halvern::json
