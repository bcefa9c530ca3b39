#include <halvern/config/cors.hpp>

#include <gtest/gtest.h>

namespace halvern::config::cors {
namespace {

TEST(OriginPattern, MatchesWholeOriginsWithStarAsTheOnlyWildcard) {
    struct Case {
        std::string pattern, origin;
        bool matches;
    };
    const std::vector<Case> cases{
        {"https://*.example.com", "https://a.b.example.com", true},
        {"https://*.example.com", "http://a.example.com", false},
        {"https://*.example.com", "https://example.com", false},
        {"https://a.example.com", "https://a.example.com", true},
        {"https://a.example.com", "https://aXexample.com", false},
        {"https://a+b.test", "https://a+b.test", true},
        {"https://a+b.test", "https://aab.test", false},
        {"*", "", true},
        {"*", "anything/with.dots", true},
        {"https://(x)|y", "https://(x)|y", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " ~ " + c.origin);
        EXPECT_EQ(OriginPattern(c.pattern).matches(c.origin), c.matches);
    }
    EXPECT_EQ(OriginPattern("https://*.a.b").text(), "https\\:\\/\\/.*\\.a\\.b");
}

TEST(Cors, DefaultsAllowEverythingOnApiPaths) {
    const Cors cors;
    EXPECT_EQ(cors.paths, std::vector<std::string>{"api/*"});
    EXPECT_EQ(cors.allowed_methods, std::nullopt);
    EXPECT_EQ(cors.allowed_origins, std::nullopt);
    EXPECT_EQ(cors.allowed_headers, std::nullopt);
    EXPECT_EQ(cors.max_age, std::nullopt);
    EXPECT_FALSE(cors.supports_credentials);
}

}  // namespace
}  // namespace halvern::config::cors
