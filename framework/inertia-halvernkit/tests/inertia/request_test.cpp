/*
 * Checks how the Inertia request wrapper reads HTTP headers and the request target. The
 * header_text and header_list tests pin the low-level readers. The InertiaRequest tests then cover
 * the accessors: protocol flags, partial-reload lists, version, error bag and prefetch detection.
 * They also cover the URL rebuilt from scheme, host and path. Requests come from the support
 * helpers make_request and header_map, or are built directly from a parsed Uri and a HeaderMap
 * when the URL derivation is under test.
 */
#include <halvern/inertia/request.hpp>

#include "support/requests.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace halvern::inertia::request;
using halvern::inertia::test::header_map;
using halvern::inertia::test::make_request;
using List = std::optional<std::vector<std::string>>;

// A value with a non-ASCII byte reads as absent rather than as an error, while leading and
// trailing spaces and the tab are kept. With a repeated header only the first value counts, lookup
// ignores the name's case, and an empty value is present but empty.
TEST(HeaderText, PrintableAsciiOnlyAndUntrimmed) {
    auto headers = header_map({{"a", " x\ty "}, {"b", "caf\xc3\xa9"}, {"c", "one"}, {"c", "two"}, {"d", ""}});
    EXPECT_EQ(header_text(headers, "A"), std::optional<std::string_view>(" x\ty "));
    EXPECT_EQ(header_text(headers, "b"), std::nullopt);
    EXPECT_EQ(header_text(headers, "c"), std::optional<std::string_view>("one"));
    EXPECT_EQ(header_text(headers, "d"), std::optional<std::string_view>(""));
    EXPECT_EQ(header_text(headers, "missing"), std::nullopt);
}

TEST(HeaderList, ItemsTrimmedAndEmptyOnesDropped) {
    struct Case {
        const char* value;
        List expected;
    };
    // Each case is one raw header value and the list it should yield. A list with no non-empty
    // item reads as absent rather than as an empty vector. Duplicates are kept in order, and a
    // non-ASCII value is absent just as with header_text.
    const Case cases[] = {
        {"a, ,b ,", List({"a", "b"})},
        {"user, ,posts,", List({"user", "posts"})},
        {", ,", std::nullopt},
        {"", std::nullopt},
        {",", std::nullopt},
        {"a,a", List({"a", "a"})},
        {"\xc3\xa9", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(header_list(header_map({{"x", c.value}}), "x"), c.expected) << c.value;
    }
    // A header that is missing altogether also yields nullopt, the same as a list of only
    // separators.
    EXPECT_EQ(header_list(header_map({}), "x"), std::nullopt);
}

TEST(InertiaRequest, ReadsTheProtocolHeaders) {
    // Several edge cases at once: an empty X-Inertia value still marks an Inertia visit, and an
    // except list of only commas is absent. A repeated version header gives its first value, and
    // an empty error bag reads as none.
    auto request = make_request("GET", "/a?b=1",
                                {{"X-Inertia", ""},
                                 {"x-inertia-partial-data", "user, ,posts,"},
                                 {"x-inertia-partial-except", ","},
                                 {"x-inertia-except-once-props", "plans"},
                                 {"x-inertia-version", "v1"},
                                 {"x-inertia-version", "v2"},
                                 {"x-inertia-error-bag", ""}});
    EXPECT_TRUE(request.is_inertia());
    ASSERT_TRUE(request.only());
    EXPECT_EQ(std::vector<std::string>(request.only()->begin(), request.only()->end()),
              (std::vector<std::string>{"user", "posts"}));
    EXPECT_FALSE(request.except());
    // No x-inertia-reset header is given, and reset() is an empty collection rather than an
    // optional.
    EXPECT_TRUE(request.reset().empty());
    EXPECT_EQ(request.except_once_props().size(), 1u);
    EXPECT_EQ(request.version(), std::optional<std::string_view>("v1"));
    EXPECT_EQ(request.error_bag(), std::nullopt);
    // path() keeps the query string; path_only() in the next test drops it.
    EXPECT_EQ(request.path(), "/a?b=1");
    EXPECT_EQ(request.method(), "GET");
    EXPECT_FALSE(make_request("GET", "/").is_inertia());
}

TEST(InertiaRequest, DerivedFacts) {
    // The partial component is compared case-sensitively, and an empty header never matches, not
    // even an empty name.
    EXPECT_TRUE(make_request("GET", "/", {{"x-inertia-partial-component", "Posts"}}).is_partial_for("Posts"));
    EXPECT_FALSE(make_request("GET", "/", {{"x-inertia-partial-component", "Posts"}}).is_partial_for("posts"));
    EXPECT_FALSE(make_request("GET", "/", {{"x-inertia-partial-component", ""}}).is_partial_for(""));
    // The merge intent must be exactly lower-case prepend; any other spelling means no prepend.
    EXPECT_TRUE(make_request("GET", "/", {{"x-inertia-infinite-scroll-merge-intent", "prepend"}}).prepends());
    EXPECT_FALSE(make_request("GET", "/", {{"x-inertia-infinite-scroll-merge-intent", "Prepend"}}).prepends());
    // Prefetch is recognised from either sec-purpose or x-moz, ignoring case, but only when the
    // value is exactly prefetch; a parameter after a semicolon makes it not a prefetch.
    EXPECT_TRUE(make_request("GET", "/", {{"sec-purpose", "PREFETCH"}}).is_prefetch());
    EXPECT_TRUE(make_request("GET", "/", {{"x-moz", "prefetch"}}).is_prefetch());
    EXPECT_FALSE(make_request("GET", "/", {{"sec-purpose", "prefetch;anonymous-client-ip"}}).is_prefetch());
    EXPECT_EQ(make_request("GET", "/", {{"x-inertia-error-bag", "login"}}).error_bag(), std::optional<std::string_view>("login"));
    // Only the first question mark splits the path from the query.
    EXPECT_EQ(make_request("GET", "/search?q=a?b").path_only(), "/search");
    EXPECT_EQ(make_request("GET", "/x").referer(), std::nullopt);
}

TEST(InertiaRequest, TheUrlJoinsSchemeHostAndPath) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        const char* url;
    };
    // With no forwarded proto the scheme is http, and with no host header the host is localhost.
    // The forwarded proto is trimmed and lower-cased before it is checked, and the host's port is
    // kept as given.
    const Case cases[] = {
        {{}, "http://localhost/a?b=1"},
        {{{"x-forwarded-proto", "https"}, {"host", "h.test"}}, "https://h.test/a?b=1"},
        // A proxy chain names the client's side first; anything but http or https is ignored.
        {{{"x-forwarded-proto", "https, http"}, {"host", "h.test"}}, "https://h.test/a?b=1"},
        {{{"x-forwarded-proto", " HTTPS "}, {"host", "h.test"}}, "https://h.test/a?b=1"},
        {{{"x-forwarded-proto", "gopher"}, {"host", "h.test:8080"}}, "http://h.test:8080/a?b=1"},
    };
    for (const Case& c : cases) {
        halvern::http::headers::HeaderMap headers;
        for (const auto& [name, value] : c.headers) headers.append(name, value);
        InertiaRequest request("GET", *halvern::http::uri::Uri::parse("/a?b=1"), std::move(headers));
        EXPECT_EQ(request.url(), c.url);
    }
    // An absolute target carries its own scheme and host, so the URL needs no headers. origin() is
    // the scheme and authority without path or query.
    InertiaRequest absolute("GET", *halvern::http::uri::Uri::parse("https://site.test/p?q"), {});
    EXPECT_EQ(absolute.url(), "https://site.test/p?q");
    EXPECT_EQ(absolute.origin(), "https://site.test");
}

}  // namespace
