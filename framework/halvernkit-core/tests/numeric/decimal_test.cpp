/*
 * Checks decimal parsing against a table of texts. Each text is either accepted, and then text()
 * must give back exactly the input, sign, leading point and trailing zeros kept. Otherwise it is
 * rejected with one of three messages: bad grammar, an exponent outside plus or minus 1000, or
 * more than 1024 digits.
 */
#include <halvern/numeric/decimal.hpp>

#include <gtest/gtest.h>

namespace halvern::numeric {
namespace {

struct Case {
    std::string text;
    const char* outcome;  // "valid" or the error's text
};

class DecimalParse : public ::testing::TestWithParam<Case> {};

TEST_P(DecimalParse, FollowsTheGrammarAndLimits) {
    const Case& c = GetParam();
    auto parsed = Decimal::parse(c.text);
    std::string outcome = parsed ? "valid" : fmt::format("{}", parsed.error());
    EXPECT_EQ(outcome, c.outcome);
    if (parsed) {
        EXPECT_EQ(parsed->text(), c.text);
    }
}

// The 512 plus 512 case shows the point does not count toward the 1024-digit limit. "1.2.3e5000"
// shows an out-of-range exponent is reported ahead of the malformed digits. An exponent too large
// for any integer type also reports range, not grammar.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecimalParse,
    ::testing::Values(Case{"0", "valid"}, Case{"-12.50", "valid"}, Case{"+.5", "valid"}, Case{"5.", "valid"},
                      Case{"1e1000", "valid"}, Case{"1E-1000", "valid"}, Case{"1e+7", "valid"},
                      Case{"1e1001", "decimal exponent out of range"},
                      Case{"1e99999999999999999999", "decimal exponent out of range"}, Case{"", "invalid decimal"},
                      Case{".", "invalid decimal"}, Case{"+", "invalid decimal"}, Case{"e5", "invalid decimal"},
                      Case{"1e", "invalid decimal"}, Case{"1e+", "invalid decimal"}, Case{"1.2.3", "invalid decimal"},
                      Case{"1 000", "invalid decimal"}, Case{"+-1", "invalid decimal"}, Case{"1,5", "invalid decimal"},
                      Case{" 1", "invalid decimal"}, Case{std::string(1024, '9'), "valid"},
                      Case{std::string(512, '1') + "." + std::string(512, '0'), "valid"},
                      Case{std::string(1025, '9'), "decimal exceeds maximum digit count"},
                      Case{"1.2.3e5000", "decimal exponent out of range"}));

}  // namespace
}  // namespace halvern::numeric
