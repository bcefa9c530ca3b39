/*
 * Tests the Inspiring quote picker: make refuses an empty list, a one-quote list always yields
 * that quote, and the builtin list of 20 quotes has a fixed form in which every quote comes up.
 */
#include <halvern/foundation/inspiring/inspiring.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

namespace halvern::foundation::inspiring {
namespace {

TEST(Inspiring, EmptyListIsRefused) {
    auto made = Inspiring::make({});
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(fmt::format("{}", made.error()), "`Inspiring` needs at least one quote to choose from");
}

TEST(Inspiring, SingleQuoteIsAlwaysChosen) {
    Inspiring one = Inspiring::make({"Only this. - Someone"}).value();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(one.quote(), "Only this. - Someone");
}

TEST(Inspiring, BuiltinQuotesHaveTheirForm) {
    Inspiring builtin = Inspiring::builtin();
    const auto& quotes = builtin.quotes();
    ASSERT_EQ(quotes.size(), 20u);
    for (const std::string& quote : quotes) {
        SCOPED_TRACE(quote);
        // Each builtin quote is 36 to 127 characters of printable ASCII and starts with a letter.
        // Exactly one " - " separates text from author, with punctuation just before it, and no
        // double quote appears.
        EXPECT_GE(quote.size(), 36u);
        EXPECT_LE(quote.size(), 127u);
        for (char c : quote) EXPECT_TRUE(c >= 0x20 && c < 0x7F);
        std::size_t separator = quote.find(" - ");
        ASSERT_NE(separator, std::string::npos);
        EXPECT_EQ(quote.find(" - ", separator + 1), std::string::npos);
        EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(quote.front())));
        EXPECT_TRUE(std::ispunct(static_cast<unsigned char>(quote[separator - 1])));
        EXPECT_EQ(quote.find('"'), std::string::npos);
    }
}

TEST(Inspiring, EveryBuiltinQuoteComesUp) {
    Inspiring quotes = Inspiring::builtin();
    std::set<std::string> seen;
    // Stops once all 20 quotes are seen, while the 5000-draw cap keeps the loop bounded if one
    // never appears.
    for (int i = 0; i < 5000 && seen.size() < 20; ++i) seen.insert(quotes.quote());
    EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace halvern::foundation::inspiring
