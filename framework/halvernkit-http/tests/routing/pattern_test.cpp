/*
 * Tests the route pattern functions: checking and expanding paths, listing fallback and field
 * patterns, filling patterns with values, handling domain patterns, and percent-decoding to UTF-8.
 * Checks return either the expanded patterns or a message. Fills take a Lookup callback that gives
 * each parameter's value, and they report a FillError with a kind, the parameter name and a
 * detail.
 */
#include <halvern/routing/pattern.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

namespace pattern = halvern::routing::pattern;

struct PathCase {
    std::string path;
    std::vector<std::string> patterns;  // empty: refused with `message`
    std::string message;
};

// check_path returns the patterns a path registers. A field suffix is dropped, a doubled brace and
// non-ASCII bytes become percent escapes, and existing escapes stay. Each optional trailing
// parameter adds the shorter pattern before it, so "/{a?}/{b?}" gives three.
TEST(PatternCheck, AcceptsExpandsAndRefusesPathsWithTheirMessages) {
    const std::vector<PathCase> cases = {
        {"/posts/{id}", {"/posts/{id}"}, ""},
        {"/posts/post-{id}", {"/posts/post-{id}"}, ""},
        {"/files/{*path}", {"/files/{*path}"}, ""},
        {"/{{literal}}", {"/%7Bliteral%7D"}, ""},
        {"/posts/{post:slug}", {"/posts/{post}"}, ""},
        {"/posts/{page?}", {"/posts", "/posts/{page}"}, ""},
        {"/{a?}/{b?}", {"/", "/{a}", "/{a}/{b}"}, ""},
        {"/caf\xC3\xA9", {"/caf%C3%A9"}, ""},
        {"/a%20b", {"/a%20b"}, ""},
        {"/posts/{id}x", {}, "`{id}x` has text after a parameter: a parameter must end its segment, though text may come before it, as in `post-{id}`"},
        {"/posts/:id", {}, "`:id` isn't a parameter: parameters are written in braces, such as `{id}` or `{*path}`"},
        {"/*x", {}, "`*x` isn't a parameter: parameters are written in braces, such as `{id}` or `{*path}`"},
        {"/posts/{id", {}, "`{id` has an unmatched brace: write `{{` or `}}` for a literal brace"},
        {"/posts/id}", {}, "`id}` has an unmatched brace: write `{{` or `}}` for a literal brace"},
        {"/files/{*path:name}", {}, "`{*path:name}` can't name a field: a wildcard parameter can't bind a model"},
        {"/posts/{post:1slug}", {}, "`1slug` in `{post:1slug}` isn't a field name: name the field to find the model by, as in `{post:slug}`"},
        {"/posts/{post:}", {}, "`` in `{post:}` isn't a field name: name the field to find the model by, as in `{post:slug}`"},
        {"/{page?}/edit", {}, "only trailing parameters may be optional"},
        {"/posts/p{page?}", {}, "optional parameters must occupy a whole trailing segment: `{name?}`"},
        {"/files/{*path?}", {}, "optional parameters must occupy a whole trailing segment: `{name?}`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto checked = pattern::check_path(c.path);
        if (c.patterns.empty()) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), c.message);
        } else {
            ASSERT_TRUE(checked) << checked.error();
            EXPECT_EQ(*checked, c.patterns);
        }
    }
}

TEST(PatternCheck, FallbackPatternsCoverThePrefixAndEverythingBelowIt) {
    // A fallback at the root yields no patterns. Under a prefix it covers the prefix itself and,
    // as a wildcard, everything below it. field_bindings lists only parameters that name a field.
    EXPECT_EQ(pattern::fallback_patterns("/{fallback}"), std::vector<std::string>{});
    EXPECT_EQ(pattern::fallback_patterns("/admin/{fallback}"), (std::vector<std::string>{"/admin", "/admin/{*fallback}"}));
    EXPECT_EQ(pattern::field_bindings("/u/{user}/p/{post:slug}"),
              (std::vector<std::pair<std::string, std::string>>{{"post", "slug"}}));
}

// Builds a Lookup from a map. The second argument is ignored, and a name not in the map gives an
// empty optional rather than an error.
pattern::Lookup lookup_in(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name, std::string_view) -> std::expected<std::optional<std::string>, std::string> {
        auto found = values.find(std::string(name));
        if (found == values.end()) return std::optional<std::string>();
        return std::optional<std::string>(found->second);
    };
}

TEST(PatternFill, FillsPathsAndReportsEachFillingError) {
    // Values are percent-encoded, and an optional parameter with no value is left off along with
    // its slash.
    auto filled = pattern::fill_path("/posts/{post}/{page?}", lookup_in({{"post", "a b"}}));
    ASSERT_TRUE(filled);
    EXPECT_EQ(*filled, "/posts/a%20b");
    // An empty value counts as missing for a required parameter.
    auto missing = pattern::fill_path("/posts/{post}/{page?}", lookup_in({{"page", "2"}, {"post", ""}}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, pattern::FillError::Kind::missing);
    EXPECT_EQ(missing.error().name, "post");
    // Giving b but not a is refused, because a later optional can't be filled past an earlier
    // empty one; the error names b and gives a as its detail.
    auto left_out = pattern::fill_path("/{a?}/{b?}", lookup_in({{"b", "x"}}));
    ASSERT_FALSE(left_out);
    EXPECT_EQ(left_out.error().kind, pattern::FillError::Kind::left_out);
    EXPECT_EQ(left_out.error().name, "b");
    EXPECT_EQ(left_out.error().detail, "a");
    // A wildcard keeps its slashes but escapes a ".." segment, while a single parameter escapes
    // its slash.
    EXPECT_EQ(*pattern::fill_path("/files/{*path}", lookup_in({{"path", "docs/../x"}})), "/files/docs/%2E%2E/x");
    EXPECT_EQ(*pattern::fill_path("/a/{x}", lookup_in({{"x", "1/2"}})), "/a/1%2F2");
    EXPECT_EQ(*pattern::fill_path("/{a?}", lookup_in({})), "/");
}

TEST(PatternDomain, ParsesMatchesAndFillsDomains) {
    // Each domain parameter matches exactly one host label, and the rest must match exactly, case
    // included.
    auto domain = pattern::parse_domain("{account}.journal.test");
    ASSERT_TRUE(domain);
    auto captured = pattern::match_domain(*domain, "acme.journal.test");
    ASSERT_TRUE(captured);
    EXPECT_EQ(*captured, (pattern::Captures{{"account", "acme"}}));
    EXPECT_FALSE(pattern::match_domain(*domain, "journal.test"));
    EXPECT_FALSE(pattern::match_domain(*domain, "a.b.journal.test"));
    EXPECT_FALSE(pattern::match_domain(*domain, "acme.Journal.test"));

    EXPECT_EQ(pattern::parse_domain("{a}.{a}.test").error(), "duplicate domain parameter `a`");
    EXPECT_EQ(pattern::parse_domain("{my-account}.test").error(), "invalid domain parameter `my-account`");
    // A scheme, a port and an empty label are each refused with the same message.
    for (const char* bad : {"https://a.test", "a.test:8080", "a..test"}) {
        EXPECT_EQ(pattern::parse_domain(bad).error(),
                  "domains must contain host labels or `{parameters}`, without a scheme or port")
            << bad;
    }
    auto host = pattern::fill_domain(*domain, lookup_in({{"account", "a.b"}}));
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().detail, "`a.b` isn't a single host label");
    // domain_root puts the filled host into the root's scheme and port, and uses http when the
    // root has no scheme.
    EXPECT_EQ(*pattern::domain_root("https://journal.test:8443", "acme.journal.test"), "https://acme.journal.test:8443");
    EXPECT_EQ(*pattern::domain_root("journal.test", "acme.journal.test"), "http://acme.journal.test");
}

TEST(PatternDecode, RefusesBadEscapesAndBytesThatAreNotUtf8) {
    // Escapes decode to bytes that must then form valid UTF-8; a cut escape or non-hex digits fail
    // just as bad bytes do.
    EXPECT_EQ(pattern::decode_utf8("a%20b%C3%A9"), std::optional<std::string>("a b\xC3\xA9"));
    EXPECT_FALSE(pattern::decode_utf8("%FF"));
    EXPECT_FALSE(pattern::decode_utf8("%C0%AF"));  // an overlong "/"
    EXPECT_FALSE(pattern::decode_utf8("%2"));
    EXPECT_FALSE(pattern::decode_utf8("%zz"));
    EXPECT_FALSE(pattern::decode_utf8("%ED%A0%80"));     // a surrogate
    EXPECT_FALSE(pattern::decode_utf8("%F4%90%80%80"));  // past U+10FFFF
    EXPECT_FALSE(pattern::decode_utf8("%E2%82"));        // cut short
    EXPECT_EQ(pattern::decode_utf8("%F0%9F%93%9D%E2%82%AC"), std::optional<std::string>("\xF0\x9F\x93\x9D\xE2\x82\xAC"));
}

}  // namespace
