/*
 * Tests the JSON value model: which C++ types convert to a Value, how Object orders its keys, and
 * how Value compares. It also covers how Number keeps its source text while converting to int64,
 * uint64 or double, and how strings are escaped and repaired on writing. Most checks write a value
 * out and compare the text.
 */
#include <halvern/json/parse.hpp>
#include <halvern/json/value.hpp>
#include <halvern/json/write.hpp>
#include <halvern/panic.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

namespace halvern::json {
namespace {

// Moves that cannot throw let standard containers move Values instead of copying them when they
// grow.
static_assert(std::is_nothrow_move_constructible_v<Value>);
static_assert(std::is_nothrow_move_assignable_v<Value>);

// Nothing turns into a boolean by conversion, and characters are neither numbers nor text.
enum Plain { plain_value };
// Each assertion stops compiling if some constructor starts accepting that type, for example an
// int* that would decay to bool.
static_assert(!std::is_constructible_v<Value, int*>);
static_assert(!std::is_constructible_v<Value, const void*>);
static_assert(!std::is_constructible_v<Value, const wchar_t*>);
static_assert(!std::is_constructible_v<Value, const char8_t*>);
static_assert(!std::is_constructible_v<Value, char>);
static_assert(!std::is_constructible_v<Value, Plain>);
static_assert(!std::is_constructible_v<Value, int Value::*>);

TEST(Value, ArithmeticTypesMakeTheirNumber) {
    struct Case {
        Value value;
        std::string_view written;
    };
    for (const Case& c : {
             // 0.1f writes as 0.1, the shortest text for that float, and whole doubles keep ".0".
             // NaN and both infinities write as null.
             Case{2.5, "2.5"},
             Case{0.1f, "0.1"},
             Case{1e300L, "1e+300"},
             Case{-2.0, "-2.0"},
             Case{static_cast<signed char>(-5), "-5"},
             Case{static_cast<unsigned short>(65535), "65535"},
             Case{std::numeric_limits<long long>::min(), "-9223372036854775808"},
             Case{std::numeric_limits<unsigned long>::max(), "18446744073709551615"},
             Case{true, "true"},
             Case{std::nan(""), "null"},
             Case{-std::numeric_limits<float>::infinity(), "null"},
         }) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(write(c.value), c.written);
    }
    EXPECT_EQ(write(Object{{"ratio", 0.5}, {"count", 3u}}), R"({"ratio":0.5,"count":3})");
}

TEST(Object, KeepsInsertionOrderAndReplacesInPlace) {
    // insert_or_assign on the existing key b replaces its value in place. New keys and operator[]
    // append at the end.
    Object object{{"b", 1}, {"a", "x"}};
    object.insert_or_assign("c", true);
    object.insert_or_assign("b", nullptr);
    object["d"] = Array{1, 2};
    EXPECT_EQ(write(object), R"({"b":null,"a":"x","c":true,"d":[1,2]})");

    // take removes and returns the value, or returns empty when the key is absent. erase reports
    // whether it removed anything.
    std::optional<Value> taken = object.take("a");
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, Value("x"));
    EXPECT_FALSE(object.take("a"));
    EXPECT_TRUE(object.erase("c"));
    EXPECT_EQ(write(object), R"({"b":null,"d":[1,2]})");
    EXPECT_EQ(object.find("zz"), nullptr);
}

TEST(Object, RepeatedKeysInAListKeepTheFirstPositionAndLastValue) {
    // A key repeated in the initializer keeps its first position and its last value, just as the
    // parser does.
    Object object{{"a", 1}, {"b", 2}, {"a", 3}};
    EXPECT_EQ(write(object), R"({"a":3,"b":2})");
}

TEST(Value, EqualityIgnoresMemberOrderButNotDigits) {
    // Objects compare as unordered key sets, while arrays compare in order. Numbers compare by
    // text, so 1.0 and 1.00 differ, and 0 never equals false.
    EXPECT_EQ(Value(Object{{"a", 1}, {"b", 2}}), Value(Object{{"b", 2}, {"a", 1}}));
    EXPECT_NE(Value(Object{{"a", 1}}), Value(Object{{"a", 1}, {"b", 2}}));
    EXPECT_NE(Value(*Number::parse("1.0")), Value(*Number::parse("1.00")));
    EXPECT_NE(Value(Array{1, 2}), Value(Array{2, 1}));
    EXPECT_NE(Value(0), Value(false));
}

TEST(Value, WrongKindAccessPanics) {
    Value value("text");
    EXPECT_EQ(value.as_string(), "text");
    EXPECT_EQ(value.if_object(), nullptr);
    // as_object on a string panics, while if_object returns null for the same mismatch.
    EXPECT_THROW((void)value.as_object(), PanicException);
}

TEST(Number, KeepsItsTextAndConvertsWhenItFits) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> signed_value;
        std::optional<std::uint64_t> unsigned_value;
        std::optional<double> double_value;
    };
    for (const Case& c : {
             // The integer conversions succeed only when the value is exact: -2^63 fits int64 but
             // not uint64, 2^64 fits neither, and "1.0" fits no integer. to_double rounds to the
             // nearest double, and returns empty only on overflow, as with 1e400.
             Case{"42", 42, 42u, 42.0},
             Case{"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), {}, -9.223372036854775808e18},
             Case{"18446744073709551615", {}, std::numeric_limits<std::uint64_t>::max(), 1.8446744073709552e19},
             Case{"18446744073709551616", {}, {}, 1.8446744073709552e19},
             Case{"1.0", {}, {}, 1.0},
             Case{"2.5e3", {}, {}, 2500.0},
             Case{"1e400", {}, {}, {}},
         }) {
        SCOPED_TRACE(c.text);
        Expected<Number> number = Number::parse(c.text);
        ASSERT_TRUE(number);
        EXPECT_EQ(number->text(), c.text);
        EXPECT_EQ(number->to_int64(), c.signed_value);
        EXPECT_EQ(number->to_uint64(), c.unsigned_value);
        EXPECT_EQ(number->to_double(), c.double_value);
    }
}

TEST(Number, ValuesBelowTheDoubleRangeReadAsZero) {
    // Values too small for a double read as +0.0, however many digits they have or however large
    // their negative exponent.
    for (std::string_view text : {"1e-400", "0.0000000000000000000000000000001e-300", "12345e-99999999999999999999",
                                  "1000000000000000000000000000000000000000e-370"}) {
        SCOPED_TRACE(text);
        std::optional<double> value = Number::parse(text)->to_double();
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, 0.0);
        EXPECT_FALSE(std::signbit(*value));
    }
    // A negative value that underflows keeps its sign and becomes -0.0.
    std::optional<double> negative = Number::parse("-1e-400")->to_double();
    ASSERT_TRUE(negative);
    EXPECT_TRUE(std::signbit(*negative));
    // 4e-324 rounds to the smallest subnormal instead of to zero.
    EXPECT_EQ(Number::parse("4e-324")->to_double(), 4.9406564584124654e-324);

    // Overflow gives empty rather than infinity, including 0.00001e314, whose value is 1e309.
    for (std::string_view text : {"1e99999999999999999999", "1e309", "0.00001e314", "-1.8e308"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Number::parse(text)->to_double());
    }
}

TEST(Number, RefusesTextOutsideTheGrammar) {
    // Strict JSON number grammar: no empty text, lone sign, plus sign, leading zero, dot at either
    // end, empty exponent, whitespace, hex, NaN or digit separators.
    for (std::string_view text : {"", "-", "+1", "01", "1.", ".5", "1e", "1e+", " 1", "0x10", "NaN", "1_000"}) {
        SCOPED_TRACE(text);
        Expected<Number> number = Number::parse(text);
        ASSERT_FALSE(number);
        EXPECT_EQ(number.error().message(), "invalid number");
    }
}

TEST(Number, FromFloatsWritesTheShortestRoundTripText) {
    struct Case {
        double value;
        std::string_view text;
    };
    // Each text is the shortest that reads back to the same double. Whole values and negative zero
    // keep ".0", and large values use exponent form such as 1e+30.
    for (const Case& c : {Case{1.5, "1.5"}, Case{2.0, "2.0"}, Case{-0.0, "-0.0"}, Case{0.1, "0.1"},
                          Case{1e30, "1e+30"}, Case{123456.789, "123456.789"}}) {
        SCOPED_TRACE(c.text);
        std::optional<Number> number = Number::from(c.value);
        ASSERT_TRUE(number);
        EXPECT_EQ(number->text(), c.text);
    }
    // Number::from gives an optional for floats, which is empty for NaN and infinity, but gives a
    // Number directly for integers.
    EXPECT_EQ(Number::from(0.1f)->text(), "0.1");
    EXPECT_FALSE(Number::from(std::nan("")));
    EXPECT_FALSE(Number::from(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(Number::from(std::numeric_limits<std::uint64_t>::max()).text(), "18446744073709551615");
    EXPECT_EQ(Number::from(-7).text(), "-7");
}

TEST(Write, EscapesOnlyWhatJsonRequires) {
    std::string text;
    // Only the quote, the backslash and bytes below 0x20 are escaped, using the short forms \b,
    // \f, \n, \r and \t where they exist. 0x7f, non-ASCII characters, U+2028 and / are written
    // raw.
    write_string(text, "q\" b\\ \x01\x1f\b\f\n\r\t \x7f é \u2028 /");
    EXPECT_EQ(text, "\"q\\\" b\\\\ \\u0001\\u001f\\b\\f\\n\\r\\t \x7f é \u2028 /\"");
    std::string nul;
    write_string(nul, std::string_view("a\0b", 3));
    EXPECT_EQ(nul, "\"a\\u0000b\"");
}

TEST(Write, ReplacesBytesThatAreNotUtf8) {
    struct Case {
        std::string_view text;
        std::string_view written;
    };
    for (const Case& c : {
             // Each byte that cannot start or continue a valid sequence becomes one U+FFFD, so the
             // overlong pair gives two and the encoded surrogate gives three. Every result must
             // parse again.
             Case{"f\xffo", "\"f\uFFFDo\""},
             Case{"\xc0\xaf", "\"\uFFFD\uFFFD\""},             // overlong
             Case{"\xed\xa0\x80!", "\"\uFFFD\uFFFD\uFFFD!\""},  // surrogate
             Case{"\xe2\x82", "\"\uFFFD\uFFFD\""},             // cut short
             Case{"é\x80€", "\"é\uFFFD€\""},
         }) {
        SCOPED_TRACE(c.written);
        std::string written;
        write_string(written, c.text);
        EXPECT_EQ(written, c.written);
        EXPECT_TRUE(parse(written));
    }
    // Object keys are repaired the same way when written.
    EXPECT_EQ(write(Object{{"k\xfe", "v"}}), "{\"k\uFFFD\":\"v\"}");
}

}  // namespace
}  // namespace halvern::json
