/*
 * Checks how a pending HTTP request builder records headers, query pairs and build errors, and how
 * it resolves its final URL. Each test builds a request through the public verbs, then reads the
 * builder's internal parts through the detail accessor instead of sending anything. Build errors
 * are stored on the request rather than thrown, so the tests read them back as text. URL
 * resolution runs as a separate step over those same parts, and gives either the final URL or an
 * error.
 */
#include <halvern/http/client/pending.hpp>

#include "http/client/pending_access.hpp"
#include "http/client/state.hpp"

#include <gtest/gtest.h>

namespace {

namespace client = halvern::http::client;
namespace json = halvern::json;
using client::pending::PendingRequest;

// Reads the builder's private parts through the detail accessor, so tests can inspect headers,
// query chunks, URL and stored error without sending.
const PendingRequest::Parts& parts(const PendingRequest& request) { return client::detail::PendingAccess::parts(request); }

// Gives the stored build error's message, or "none" when the request has none, so error-free cases
// compare against a plain string.
std::string deferred(const PendingRequest& request) {
    return parts(request).error ? parts(request).error->message : std::string("none");
}

// The third case adds a bad value and then a bad name, yet only the value error shows, so later
// errors never replace the first one.
TEST(PendingRequest, KeepsTheFirstBuildError) {
    EXPECT_EQ(deferred(client::pending::get("http://h/").header("bad name", "bad\nvalue")), "`bad name` isn't a valid header name");
    EXPECT_EQ(deferred(client::pending::get("http://h/").header("x-ok", "bad\nvalue")), "the `x-ok` header's value isn't valid");
    EXPECT_EQ(deferred(client::pending::get("http://h/").header("x-ok", "a\n").header("bad name", "b")),
              "the `x-ok` header's value isn't valid");
}

// "X-Tag" and "x-tag" name the same header, so the second call replaces the first, and the two
// entries left are x-tag and authorization. The debug form must leave out the bearer token.
TEST(PendingRequest, SetsHeadersOncePerNameAndHidesCredentials) {
    PendingRequest request = client::pending::get("http://h/").header("X-Tag", "one").header("x-tag", "two").bearer_token("t0k");
    EXPECT_EQ(parts(request).headers.get("x-tag"), "two");
    EXPECT_EQ(parts(request).headers.entries().size(), 2u);
    EXPECT_EQ(parts(request).headers.get("authorization"), "Bearer t0k");
    EXPECT_EQ(parts(request).headers.debug().find("t0k"), std::string::npos);
}

// Null values are dropped from the query, array pairs keep their order, and lists or objects as
// values become a stored error with no chunks.
TEST(PendingRequest, EncodesQueryPairs) {
    struct Case {
        std::string name;
        json::Value value;
        std::vector<std::string> chunks;
        std::string error;
    };
    const Case cases[] = {
        {"object", json::Object{{"page", 2}, {"q", "a b"}, {"n", nullptr}, {"on", true}}, {"page=2&q=a+b&on=true"}, "none"},
        {"pairs", json::Array{json::Array{"b", 1}, json::Array{"a", "x"}}, {"b=1&a=x"}, "none"},
        {"all null", json::Object{{"n", nullptr}}, {}, "none"},
        {"not pairs", json::Array{json::Array{"a"}}, {}, "the query can't be encoded: expected pairs, such as `[(\"page\", 2)]`"},
        {"scalar", json::Value(3), {}, "the query can't be encoded: expected pairs, a struct or a map"},
        {"list value", json::Object{{"ids", json::Array{1, 2}}}, {}, "the query can't be encoded: `ids` holds a list or an object, which can't be encoded"},
        {"null key", json::Array{json::Array{nullptr, 1}}, {}, "the query can't be encoded: every key must be text or a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PendingRequest request = client::pending::get("http://h/").query(c.value);
        EXPECT_EQ(parts(request).query, c.chunks);
        EXPECT_EQ(deferred(request), c.error);
    }
}

// `request` gives a copy that has the template's headers, and the template itself stays without a
// URL.
TEST(PendingRequest, RequestCopiesATemplate) {
    PendingRequest base = PendingRequest::make().base_url("https://api.example.com/").bearer_token("t");
    PendingRequest one = base.request("POST", "/a");
    EXPECT_EQ(parts(one).method, "POST");
    EXPECT_EQ(parts(base).url, std::nullopt);
    EXPECT_EQ(parts(one).headers.get("authorization"), "Bearer t");
}

// Covers query appending onto an existing or empty `?`, joining with a base URL, absolute URLs
// that ignore the base, scheme checks, and `{+base}` template expansion. The error text leaves out
// the userinfo and query of an invalid URL.
TEST(UrlResolution, JoinsExpandsAndChecks) {
    struct Case {
        PendingRequest request;
        std::string result;
    };
    const Case cases[] = {
        {PendingRequest::make(), "the HTTP request has no URL: start it with a verb, such as `get(url)`"},
        {client::pending::get("http://h/p?x=1").query(json::Object{{"y", 2}}), "http://h/p?x=1&y=2"},
        {client::pending::get("http://h/p?").query(json::Object{{"y", 2}}), "http://h/p?y=2"},
        {client::pending::get("http://h/p?keep=as%20is"), "http://h/p?keep=as%20is"},
        {client::pending::get("/v1//items").base_url("https://api.example.com//"), "https://api.example.com/v1//items"},
        {client::pending::get("https://other.example/x").base_url("https://api.example.com"), "https://other.example/x"},
        {client::pending::get("ftp://h/"), "the HTTP request's URL `ftp://h/` must start with `http://` or `https://`"},
        {client::pending::get("/relative"), "the HTTP request's URL `/relative` isn't absolute, and the request has no base URL"},
        {client::pending::get("relative").base_url("api.example.com"),
         "the HTTP request's URL `api.example.com/relative` must start with `http://` or `https://`"},
        {client::pending::get("https://user:pw@h:8443/x?secret=1 2"),
         "the HTTP request's URL `https://h:8443/x` isn't valid"},
        {client::pending::get("{+base}/u/{id}").url_parameters({{"base", "https://h"}, {"id", "7"}}), "https://h/u/7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // The result is either a URL or an error, so both are turned into one string to compare
        // against the case.
        auto resolved = client::detail::resolve_url(parts(c.request));
        EXPECT_EQ(resolved ? *resolved : resolved.error().to_string(), c.result);
    }
}

}  // namespace
