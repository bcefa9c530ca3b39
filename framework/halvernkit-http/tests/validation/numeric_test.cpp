/*
 * Tests the exact decimal Numeric type: parsing from text, equality between different spellings of
 * one value, ordering, plain rendering and divisibility. read parses the text and records a failed
 * parse as a test failure. It then falls back to a default Numeric so the test can go on.
 */
#include <halvern/validation/numeric.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using halvern::validation::numeric::Numeric;

Numeric read(std::string_view text) {
    auto value = Numeric::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(Numeric());
}

TEST(Numeric, ReadsEveryWritingOfAValueAsOne) {
    const std::pair<std::string_view, std::string_view> equal[] = {
        {"0", "-0"}, {"0", "+0.000"}, {"0", "0e99"}, {"007", "7"}, {"7.000", "7"}, {"1.5E+1", "15"}, {" 2 ", "2.0"},
    };
    // The sign of zero, leading and trailing zeros, exponents and surrounding spaces all disappear
    // in comparison.
    for (const auto& [a, b] : equal) EXPECT_EQ(read(a), read(b)) << a << " " << b;
    EXPECT_FALSE(read("-0").is_negative());
    // Refused: empty text, a lone sign or point, a dangling exponent, hex, an inner space and an
    // exponent too large to hold.
    for (std::string_view bad : {"", "+", ".", "1e", "1.2.3", "0x10", "1e99999999999999999999", "1 2"}) {
        EXPECT_FALSE(Numeric::parse(bad).has_value()) << bad;
    }
}

TEST(Numeric, ComparesExactly) {
    // Twenty nines after the point round to 10 as a double, so this shows that comparison does not
    // go through floating point.
    EXPECT_LT(read("9.99999999999999999999"), read("10"));
    EXPECT_GT(read("1e-2000"), read("0"));
    // A value this small has no plain form, so plain() gives none instead of a huge string.
    EXPECT_FALSE(read("1e-2000").plain().has_value());
    EXPECT_LT(read("-3"), read("-2.5"));
    EXPECT_GT(read("100"), read("99.999"));
    EXPECT_EQ(read("0.1").plain(), "0.1");
    EXPECT_EQ(read("-12.50e1").plain(), "-125");
    EXPECT_EQ(read("12e2").plain(), "1200");
    // from_double gives the short decimal 0.1, not the exact binary expansion of the double.
    EXPECT_EQ(*Numeric::from_double(0.1), read("0.1"));
}

TEST(Numeric, DecidesMultiplesAtAnySize) {
    const std::string sixty = std::string(30, '9') + std::string(30, '9');  // (10^30 - 1)(10^30 + 1)
    const std::string thirty(30, '9');
    // The divisor may be a fraction: 19.99 is 1999 hundredths, so 0.01 divides it, while 19.995 is
    // not. A zero divisor never divides, zero is a multiple of 7, and 7 divides 7e40 but not 1e40.
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"0.75", "0.25", true},   {"1", "0.3", false},  {"2.5", "0.2", false}, {"-6", "3", true},
        {"19.99", "0.01", true},  {"19.995", "0.01", false}, {"5", "0", false}, {"0", "7", true},
        {sixty, thirty, true},    {sixty, thirty + "8", false}, {"1e40", "7", false}, {"7e40", "7", true},
        {"3", "30", false},       {"300", "3e2", true},
    };
    for (const auto& [value, divisor, multiple] : cases) {
        EXPECT_EQ(read(value).is_multiple_of(read(divisor)), multiple) << value << " of " << divisor;
    }
}

}  // namespace
