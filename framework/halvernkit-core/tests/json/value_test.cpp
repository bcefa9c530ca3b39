#include <halvern/json/value.hpp>
#include <halvern/json/write.hpp>
#include <halvern/panic.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

namespace halvern::json {
namespace {

static_assert(std::is_nothrow_move_constructible_v<Value>);
static_assert(std::is_nothrow_move_assignable_v<Value>);

TEST(Object, KeepsInsertionOrderAndReplacesInPlace) {
    Object object{{"b", 1}, {"a", "x"}};
    object.insert_or_assign("c", true);
    object.insert_or_assign("b", nullptr);
    object["d"] = Array{1, 2};
    EXPECT_EQ(write(object), R"({"b":null,"a":"x","c":true,"d":[1,2]})");

    std::optional<Value> taken = object.take("a");
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, Value("x"));
    EXPECT_FALSE(object.take("a"));
    EXPECT_TRUE(object.erase("c"));
    EXPECT_EQ(write(object), R"({"b":null,"d":[1,2]})");
    EXPECT_EQ(object.find("zz"), nullptr);
}

TEST(Object, RepeatedKeysInAListKeepTheFirstPositionAndLastValue) {
    Object object{{"a", 1}, {"b", 2}, {"a", 3}};
    EXPECT_EQ(write(object), R"({"a":3,"b":2})");
}

TEST(Value, EqualityIgnoresMemberOrderButNotDigits) {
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

TEST(Number, RefusesTextOutsideTheGrammar) {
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
    for (const Case& c : {Case{1.5, "1.5"}, Case{2.0, "2.0"}, Case{-0.0, "-0.0"}, Case{0.1, "0.1"},
                          Case{1e30, "1e+30"}, Case{123456.789, "123456.789"}}) {
        SCOPED_TRACE(c.text);
        std::optional<Number> number = Number::from(c.value);
        ASSERT_TRUE(number);
        EXPECT_EQ(number->text(), c.text);
    }
    EXPECT_EQ(Number::from(0.1f)->text(), "0.1");
    EXPECT_FALSE(Number::from(std::nan("")));
    EXPECT_FALSE(Number::from(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(Number::from(std::numeric_limits<std::uint64_t>::max()).text(), "18446744073709551615");
    EXPECT_EQ(Number::from(-7).text(), "-7");
}

TEST(Write, EscapesOnlyWhatJsonRequires) {
    std::string text;
    write_string(text, "q\" b\\ \x01\x1f\b\f\n\r\t \x7f é \u2028 /");
    EXPECT_EQ(text, "\"q\\\" b\\\\ \\u0001\\u001f\\b\\f\\n\\r\\t \x7f é \u2028 /\"");
    std::string nul;
    write_string(nul, std::string_view("a\0b", 3));
    EXPECT_EQ(nul, "\"a\\u0000b\"");
}

}  // namespace
}  // namespace halvern::json
