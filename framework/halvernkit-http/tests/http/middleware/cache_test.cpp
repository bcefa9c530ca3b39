/*
 * Tests the cache middleware's entity tags and its response validator. A tag is the quoted first
 * half of a SHA-256 hex digest, and If-None-Match matching accepts lists, weak prefixes and *.
 * cache::run adds an etag to eligible pages and turns a matching request into an empty 304.
 * response_page builds an HTML page with an x-inertia header and, when given a value, a Validate
 * extension carrying the request's If-None-Match.
 */
#include <halvern/http/middleware/cache.hpp>

#include <gtest/gtest.h>

namespace {

namespace cache = halvern::http::middleware::cache;
using halvern::http::response::Response;

Response response_page(std::uint16_t status, std::string body, std::optional<std::string> if_none_match) {
    Response response = Response::with_body(status, "text/html; charset=utf-8", std::move(body));
    response.set_header("x-inertia", "true");
    if (if_none_match) response.extensions().insert(cache::Validate{std::move(*if_none_match)});
    return response;
}

TEST(EntityTag, IsTheQuotedHalfDigest) {
    // The SHA-256 of "" begins e3b0c44298fc1c149afbf4c8996fb924.
    EXPECT_EQ(cache::entity_tag(""), "\"e3b0c44298fc1c149afbf4c8996fb924\"");
    EXPECT_EQ(cache::entity_tag("a"), cache::entity_tag("a"));
    EXPECT_NE(cache::entity_tag("a"), cache::entity_tag("b"));
}

// Any number of W/ prefixes are stripped, but a lowercase w/ is not. Unquoted text never matches,
// and items split on commas with spaces trimmed.
TEST(IfNoneMatch, MatchesListsWeakTagsAndTheStar) {
    const std::string tag = "\"abc\"";
    const std::pair<std::string_view, bool> cases[] = {
        {"\"abc\"", true},  {"W/\"abc\"", true},          {" \"x\" , W/W/\"abc\" ", true}, {"*", true},
        {"\"abd\"", false}, {"", false},                  {"abc", false},                  {"w/\"abc\"", false},
        {"\"x\", \"y\"", false},
    };
    for (const auto& [text, allows] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(cache::if_none_match_allows(text, tag), allows);
    }
}

TEST(ResponseValidator, TagsEligiblePagesAndAnswers304ForTheSameBody) {
    const std::string body(10 * 1024, 'p');
    // An empty If-None-Match still marks the page as eligible but matches no tag, so the answer is
    // 200 with an etag, and the Validate marker doesn't survive into the response.
    Response first = cache::run(response_page(200, body, ""));
    EXPECT_EQ(first.status(), 200);
    EXPECT_EQ(first.body(), body);
    const std::string tag(*first.headers().get("etag"));
    EXPECT_EQ(tag, cache::entity_tag(body));
    EXPECT_EQ(first.extensions().get<cache::Validate>(), nullptr);

    // An exact, weak, listed or * match each give a 304 that drops the body and content headers
    // but keeps the etag and the page's other headers.
    for (const std::string& sent : {tag, "W/" + tag, "\"other\", " + tag, std::string("*")}) {
        SCOPED_TRACE(sent);
        Response again = cache::run(response_page(200, body, sent));
        EXPECT_EQ(again.status(), 304);
        EXPECT_EQ(again.body(), "");
        EXPECT_FALSE(again.headers().contains("content-type"));
        EXPECT_FALSE(again.headers().contains("content-length"));
        EXPECT_EQ(again.headers().get("etag"), tag);
        EXPECT_EQ(again.headers().get("x-inertia"), "true");
    }
}

TEST(ResponseValidator, LeavesOtherResponsesAlone) {
    Response tagged = response_page(200, "x", "*");
    tagged.set_header("etag", "\"own\"");
    // Left alone are a redirect, a 422, a page with its own etag, a 2 MiB body (2 << 20) above the
    // 1 MiB limit, and a page without the Validate marker.
    const std::pair<std::string, Response> cases[] = {
        {"redirect", response_page(302, "", "*")},
        {"invalid", response_page(422, "x", "*")},
        {"tagged already", std::move(tagged)},
        {"over 1 MiB", response_page(200, std::string(2 << 20, 'x'), "*")},
        {"no marker", response_page(200, "x", std::nullopt)},
    };
    for (const auto& [name, response] : cases) {
        SCOPED_TRACE(name);
        Response result = cache::run(Response(response));
        EXPECT_EQ(result.status(), response.status());
        EXPECT_EQ(result.body(), response.body());
        EXPECT_EQ(result.headers().get("etag"), response.headers().get("etag"));
    }
}

}  // namespace
