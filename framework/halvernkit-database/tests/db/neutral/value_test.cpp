/*
 * Tests Value, a kind tag with an optional payload. The cases cover how NULL looks for each kind,
 * when two values are equal, how copies treat borrowed text and failed JSON, and how values turn
 * into JSON and debug text. json_text renders the to_json result, or the error text when
 * conversion fails, so each case compares plain strings.
 */
#include <halvern/db/neutral/value.hpp>

#include <halvern/json/write.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace halvern::db::neutral::value {
namespace {

// Dereferences the parse result unchecked, so only literals that parse belong here.
numeric::Decimal dec(std::string_view text) { return *numeric::Decimal::parse(text); }

// A failed conversion yields a string starting with "error: " instead of JSON, so a case expecting
// JSON text fails visibly.
std::string json_text(const Value& value) {
    auto json = value.to_json();
    if (!json) return "error: " + json.error().to_string();
    std::string out;
    json::write_to(out, *json);
    return out;
}

// NULL is a kind with no payload, so an empty string is not NULL. An empty optional takes the kind
// of its type (text or big_integer), and NULLs of different kinds are unequal. A JSON value
// holding a default json::Value is not NULL either.
TEST(Value, NullIsTheAbsentPayloadOfItsKind) {
    EXPECT_FALSE(Value(std::string()).is_null());
    EXPECT_TRUE(Value::text_null().is_null());
    Value absent_text = std::optional<std::string>();
    Value absent_int = std::optional<std::int64_t>();
    EXPECT_EQ(absent_text.kind(), Kind::text);
    EXPECT_EQ(absent_int.kind(), Kind::big_integer);
    EXPECT_FALSE(absent_text == absent_int);
    EXPECT_TRUE(absent_text == Value::text_null());
    EXPECT_FALSE(Value::of<Kind::json>(EncodedJson(json::Value())).is_null());
}

// Decimals compare by value, ignoring scale (1.0 equals 1.00). Doubles compare as IEEE values, so
// NaN differs from itself and 0.0 equals -0.0. An EncodedJson holding an error equals nothing, not
// even itself; it is not NULL, and it fails to_json. Borrowed and owned text compare by contents.
TEST(Value, EqualityFollowsThePayloadType) {
    EXPECT_TRUE(Value::of<Kind::decimal>(dec("1.0")) == Value::of<Kind::decimal>(dec("1.00")));
    EXPECT_FALSE(Value::of<Kind::decimal>(dec("1.0")) == Value::of<Kind::decimal>(dec("1.01")));
    double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(Value::of<Kind::double_>(nan) == Value::of<Kind::double_>(nan));
    EXPECT_TRUE(Value::of<Kind::double_>(0.0) == Value::of<Kind::double_>(-0.0));
    Value broken = Value::of<Kind::json>(EncodedJson(error::Error::internal("bad")));
    EXPECT_FALSE(broken == broken);
    EXPECT_FALSE(broken.is_null());
    EXPECT_FALSE(broken.to_json());
    std::string owned = "same";
    EXPECT_TRUE(Value(std::string_view(owned)) == Value(std::string("same")));
}

// Equality needs the same kind, so int32 1 and int64 1 differ. Vectors compare element by element
// whether owned or viewed, so a NaN or a length difference makes them unequal. Text compares
// case-sensitively. The loop also checks that != is always the negation of ==.
TEST(Value, EqualityNeedsTheSameKindAndNullState) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> with_nan{1.0f, nan};
    const std::vector<float> one_two{1.0f, 2.0f};
    struct Case {
        Value a;
        Value b;
        bool equal;
    };
    const Case cases[] = {
        {Value::null(Kind::integer), Value::null(Kind::integer), true},
        {Value::null(Kind::integer), Value::text_null(), false},
        {Value::null(Kind::integer), Value(std::int32_t{0}), false},
        {Value(std::int32_t{1}), Value(std::int64_t{1}), false},
        {Value(std::int64_t{1}), Value(std::int64_t{1}), true},
        {Value::of<Kind::real>(nan), Value::of<Kind::real>(nan), false},
        {Value::of<Kind::vector>(Floats(std::vector<float>{1.0f, 2.0f})),
         Value::of<Kind::vector>(Floats(std::span<const float>(one_two))), true},
        {Value::of<Kind::vector>(Floats(std::vector<float>(with_nan))),
         Value::of<Kind::vector>(Floats(std::span<const float>(with_nan))), false},
        {Value::of<Kind::vector>(Floats(std::vector<float>{1.0f})),
         Value::of<Kind::vector>(Floats(std::vector<float>{1.0f, 1.0f})), false},
        {Value(std::string_view("abc")), Value(std::string("abc")), true},
        {Value(std::string("ID")), Value(std::string("id")), false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << "case " << i;
        EXPECT_EQ(cases[i].a != cases[i].b, !cases[i].equal) << "case " << i;
    }
}

// A copy of a viewing Value points at the caller's buffer, so it must not outlive that buffer. A
// copy of a failed JSON reports the same failure() yet still compares unequal.
TEST(Value, ACopyKeepsViewsAndSharesAJsonFailure) {
    std::string text = "borrowed";
    Value viewing(std::string_view{text});
    Value copy = viewing;
    const auto& payload = std::get<std::optional<Text>>(copy.payload());
    EXPECT_EQ(payload->view().data(), text.data());
    Value broken = Value::of<Kind::json>(EncodedJson(error::Error::internal("bad")));
    Value broken_copy = broken;
    EXPECT_FALSE(broken_copy == broken);
    EXPECT_EQ(std::get<std::optional<EncodedJson>>(broken_copy.payload())->failure(),
              std::get<std::optional<EncodedJson>>(broken.payload())->failure());
}

// NaN doubles and NULLs become JSON null, and bytes become an array of numbers. Decimals keep
// their scale, and the largest uint64 is written whole. Dates, timestamps (with a Z suffix), UUIDs
// and ULIDs become quoted text.
TEST(Value, ConvertsToJsonByKind) {
    struct Case {
        Value value;
        std::string json;
    };
    std::vector<Case> cases;
    cases.push_back({Value::of<Kind::double_>(std::nan("")), "null"});
    cases.push_back({Value::of<Kind::binary>(Bytes(std::vector<std::uint8_t>{1, 2})), "[1,2]"});
    cases.push_back({Value::of<Kind::decimal>(dec("0.10")), "0.10"});
    cases.push_back({Value::null(Kind::integer), "null"});
    cases.push_back({Value(true), "true"});
    cases.push_back({Value(std::uint64_t{18446744073709551615u}), "18446744073709551615"});
    cases.push_back({Value::of<Kind::date>(Date{2024, 3, 5}), "\"2024-03-05\""});
    cases.push_back({Value(Timestamp{0, 500'000'000}), "\"1970-01-01T00:00:00.500Z\""});
    cases.push_back({Value::of<Kind::uuid>(Uuid{0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3, 0xa4, 0x56, 0x42, 0x66,
                                                0x14, 0x17, 0x40, 0x00}),
                     "\"123e4567-e89b-12d3-a456-426614174000\""});
    cases.push_back({Value::of<Kind::ulid>(Ulid{0}), "\"00000000000000000000000000\""});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.to_debug_string());
        EXPECT_EQ(json_text(c.value), c.json);
    }
}

// into_owned copies the viewed text, so the result stays valid after the buffer is destroyed.
TEST(Value, IntoOwnedOutlivesTheViewedBuffer) {
    auto buffer = std::make_unique<std::string>("borrowed");
    Value owned = Value(std::string_view(*buffer)).into_owned();
    buffer.reset();
    EXPECT_TRUE(owned == Value(std::string("borrowed")));
}

// Debug text is the kind name around Some(payload) or None.
TEST(Value, DebugTextNamesKindAndPayload) {
    EXPECT_EQ(Value(std::int32_t{5}).to_debug_string(), "Integer(Some(5))");
    EXPECT_EQ(Value::null(Kind::integer).to_debug_string(), "Integer(None)");
}

// decimal_text keeps trailing zeros and expands exponents (1.5e2 gives 150); vector_bytes turns
// each float into four bytes, checked here against a fixed table.
TEST(Value, DecimalTextKeepsItsScale) {
    EXPECT_EQ(decimal_text(dec("0.10")), "0.10");
    EXPECT_EQ(decimal_text(dec("-12.5")), "-12.5");
    EXPECT_EQ(decimal_text(dec("1.5e2")), "150");
    EXPECT_EQ(vector_bytes(std::vector<float>{1.0f}), (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3f}));
}

}  // namespace
}  // namespace halvern::db::neutral::value
