/*
 * Checks a path matcher that maps route patterns to values and returns the named captures of a
 * match. Each test inserts patterns, matches paths, and compares the value and the ordered
 * captures, or the message of a refused insert. The cases trace the order of preference: a literal
 * segment comes before a parameter, and a parameter before a wildcard, with a fallback to a less
 * specific branch when a more specific one leads nowhere.
 */
#include <halvern/routing/matcher.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using halvern::routing::matcher::Matcher;

struct MatchCase {
    std::string path;
    int value;  // -1: no match
    std::vector<std::pair<std::string, std::string>> captures;
};

// Each pattern's index is its value, so pattern 4 is "/posts/{id}/edit". "/posts/new/edit" first
// follows the literal "new", whose only child is "x", then falls back to {id} and reaches 4 with
// id=new. "/files" gives the wildcard nothing to take and "/p-" leaves {slug} empty, so both fall
// to /{page}.
TEST(Matcher, PrefersLiteralsThenParametersThenWildcardsAndBacksOff) {
    Matcher matcher;
    const std::vector<std::string> patterns = {"/",          "/posts",         "/posts/new",    "/posts/{id}",
                                               "/posts/{id}/edit", "/files/{*path}", "/p-{slug}",   "/{page}",
                                               "/posts/new/x"};
    for (std::size_t i = 0; i < patterns.size(); ++i) ASSERT_TRUE(matcher.insert(patterns[i], i)) << patterns[i];
    // An empty trailing segment matches nothing, and captures keep their percent escapes
    // undecoded.
    const std::vector<MatchCase> cases = {
        {"/", 0, {}},
        {"/posts", 1, {}},
        {"/posts/new", 2, {}},
        {"/posts/7", 3, {{"id", "7"}}},
        {"/posts/new/edit", 4, {{"id", "new"}}},
        {"/files/a/b/c", 5, {{"path", "a/b/c"}}},
        {"/files", 7, {{"page", "files"}}},
        {"/p-42", 6, {{"slug", "42"}}},
        {"/p-", 7, {{"page", "p-"}}},
        {"/about", 7, {{"page", "about"}}},
        {"/posts/", -1, {}},
        {"/posts/7/", -1, {}},
        {"/posts/a%20b", 3, {{"id", "a%20b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto found = matcher.match(c.path);
        if (c.value < 0) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(found->value, static_cast<std::size_t>(c.value));
        std::vector<std::pair<std::string, std::string>> captures;
        for (const auto& capture : found->captures) captures.emplace_back(capture.name, capture.value);
        EXPECT_EQ(captures, c.captures);
    }
}

TEST(Matcher, RefusesConflictingPatterns) {
    Matcher matcher;
    ASSERT_TRUE(matcher.insert("/a/{x}", 0));
    // Two parameters with different names at the same place conflict, and the error names both.
    EXPECT_EQ(matcher.insert("/a/{y}", 1).error(), "`{y}` conflicts with `{x}`, registered at the same place");
    ASSERT_TRUE(matcher.insert("/f/{*rest}", 2));
    EXPECT_EQ(matcher.insert("/f/{*other}", 3).error(), "`{*other}` conflicts with `{*rest}`, registered at the same place");
    EXPECT_EQ(matcher.insert("/a/{x}", 4).error(), "`/a/{x}` is already registered");
    // A wildcard must end its pattern, so this insert fails.
    EXPECT_FALSE(matcher.insert("/g/{*rest}/more", 5));
}

// A node with few literals compares them one by one, one with many hashes the segment: both find
// the same routes.
TEST(Matcher, FindsLiteralsAmongFewAndAmongMany) {
    for (std::size_t count : {1, 2, 8, 9, 40}) {
        SCOPED_TRACE(count);
        Matcher matcher;
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_TRUE(matcher.insert("/s" + std::to_string(i), i));
            ASSERT_TRUE(matcher.insert("/s" + std::to_string(i) + "/t", 1000 + i));
        }
        ASSERT_TRUE(matcher.insert("/{page}", 5000));
        for (std::size_t i = 0; i < count; ++i) {
            auto found = matcher.match("/s" + std::to_string(i));
            ASSERT_TRUE(found);
            EXPECT_EQ(found->value, i);
            EXPECT_TRUE(found->captures.empty());
            auto nested = matcher.match("/s" + std::to_string(i) + "/t");
            ASSERT_TRUE(nested);
            EXPECT_EQ(nested->value, 1000 + i);
        }
        // Paths close to the literals but differing in length or case fall to /{page}.
        for (std::string path : {"/s", "/S0", "/s0x", "/x"}) {
            auto found = matcher.match(path);
            ASSERT_TRUE(found) << path;
            EXPECT_EQ(found->value, 5000u) << path;
        }
        // Neither /s0 nor /{page} has a child "u", and /{page} has no "/t" below it, so these
        // two-segment paths match nothing.
        EXPECT_FALSE(matcher.match("/s0/u"));
        EXPECT_FALSE(matcher.match("/x/t"));
    }
}

}  // namespace
