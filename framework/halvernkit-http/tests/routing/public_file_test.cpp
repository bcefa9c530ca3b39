/*
 * Tests serving a file from a public directory through detail::public_file. It covers conditional
 * requests answered from the entity tag and modification date, a precompressed copy chosen by
 * Accept-Encoding, and a long immutable cache only for files the build manifest names. The fixture
 * lays out a temporary directory for each test. get sends one request with the chosen headers and
 * method, and header reads one response header, or "(none)" when it is absent.
 */
#include "routing/public_representation.hpp"
#include "routing/router.hpp"

#include <halvern/testkit/run.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace detail = halvern::routing::dispatch::detail;
using halvern::http::request::Request;
using halvern::http::response::Response;

constexpr std::string_view kScript = "console.log('the journal');";
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";

// A public directory as the front-end build leaves it: a hashed script with its compressed copies
// and a style sheet, both named by the manifest, and files beside them that it doesn't name.
class PublicFiles : public ::testing::Test {
protected:
    // The manifest names the script and its style sheet; loose.js and robots.txt sit beside them
    // unnamed, and only the script has .br and .gz copies.
    void SetUp() override {
        fs::create_directories(temp_ / "build/assets");
        temp_.write("build/assets/app-4f2a.js", kScript);
        temp_.write("build/assets/app-4f2a.js.br", "brotli bytes");
        temp_.write("build/assets/app-4f2a.js.gz", "gzip bytes");
        temp_.write("build/assets/app-4f2a.css", "body{}");
        temp_.write("build/assets/loose.js", "1;");
        temp_.write("build/manifest.json",
                    R"({"resources/js/app.jsx":{"file":"assets/app-4f2a.js","css":["assets/app-4f2a.css"]}})");
        temp_.write("robots.txt", "User-agent: *\n");
    }

    Response get(std::string_view path, std::vector<std::pair<std::string, std::string>> headers = {},
                 std::string method = "GET") const {
        Request request(std::move(method), *halvern::http::uri::Uri::parse(path));
        for (auto& [name, value] : headers) request.headers().append(name, value);
        auto answer = halvern::testkit::run(detail::public_file(temp_.path(), request));
        // A failed serve is recorded as a test failure and replaced by a 500 so the test can carry
        // on.
        EXPECT_TRUE(answer.has_value()) << path;
        return answer ? std::move(*answer) : Response(500);
    }

    static std::string header(const Response& response, std::string_view name) {
        return std::string(response.headers().get(name).value_or("(none)"));
    }

    halvern::testkit::TempDir temp_{"public-files"};
};

TEST_F(PublicFiles, AnswersConditionalRequestsFromTheirValidators) {
    Response first = get("/robots.txt");
    ASSERT_EQ(first.status(), 200);
    std::string tag = header(first, "etag");
    std::string modified = header(first, "last-modified");
    EXPECT_TRUE(tag.starts_with('"') && tag.ends_with('"')) << tag;
    EXPECT_TRUE(modified.ends_with(" GMT")) << modified;
    // robots.txt has no compressed copies and isn't in the manifest, and neither header is set.
    EXPECT_EQ(header(first, "cache-control"), "(none)");
    EXPECT_EQ(header(first, "vary"), "(none)");

    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    // If-None-Match compares weakly, so the W/ form of the tag matches, and "*" matches any tag.
    // For If-Modified-Since, only the date in the form the first response sent counts as a match.
    const Case cases[] = {
        {"its tag", {{"If-None-Match", tag}}, 304},
        {"its tag, weak, among others", {{"If-None-Match", "\"other\", W/" + tag}}, 304},
        {"any tag", {{"If-None-Match", "*"}}, 304},
        {"another tag", {{"If-None-Match", "\"other\""}}, 200},
        {"its date", {{"If-Modified-Since", modified}}, 304},
        {"an earlier date", {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 200},
        {"a date in another form", {{"If-Modified-Since", "Sunday, 06-Nov-94 08:49:37 GMT"}}, 200},
        // The tag decides when both are sent.
        {"another tag and its date", {{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Response answer = get("/robots.txt", c.headers);
        EXPECT_EQ(answer.status(), c.status);
        EXPECT_EQ(header(answer, "etag"), tag);
        EXPECT_EQ(header(answer, "last-modified"), modified);
        // A 304 keeps both validators and sends no body.
        EXPECT_EQ(answer.body(), c.status == 304 ? "" : "User-agent: *\n");
    }
    // HEAD is answered by the same conditional check.
    EXPECT_EQ(get("/robots.txt", {{"If-None-Match", tag}}, "HEAD").status(), 304);

    // A changed file has another tag, so the old one no longer matches.
    temp_.write("robots.txt", "User-agent: *\nDisallow: /studio\n");
    EXPECT_EQ(get("/robots.txt", {{"If-None-Match", tag}}).status(), 200);
}

TEST_F(PublicFiles, SendsTheCompressedCopyTheClientAccepts) {
    struct Case {
        std::string accept;
        std::string coding;
        std::string body;
        bool ranged = false;
    };
    // br wins over gzip when both are acceptable, coding names compare without case, x-gzip counts
    // as gzip, and q=0 rules a coding out; with "*" the choice is br. A q above 1, identity, an
    // empty header or a Range header all leave the file uncompressed.
    const Case cases[] = {
        {"gzip, deflate, br", "br", "brotli bytes"},
        {"gzip", "gzip", "gzip bytes"},
        {"x-gzip", "gzip", "gzip bytes"},
        {"br;q=0, GZIP;q=0.5", "gzip", "gzip bytes"},
        {"*", "br", "brotli bytes"},
        {"*;q=0.0, gzip", "gzip", "gzip bytes"},
        {"br;q=0.000, *;q=0", "(none)", std::string(kScript)},
        {"br;q=2", "(none)", std::string(kScript)},
        {"identity", "(none)", std::string(kScript)},
        {"", "(none)", std::string(kScript)},
        // Ranges count bytes of the file itself.
        {"br, gzip", "(none)", std::string(kScript), true},
    };
    std::vector<std::string> tags;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accept);
        std::vector<std::pair<std::string, std::string>> headers{{"Accept-Encoding", c.accept}};
        if (c.ranged) headers.emplace_back("Range", "bytes=0-3");
        Response answer = get("/build/assets/app-4f2a.js", headers);
        EXPECT_EQ(answer.status(), 200);
        EXPECT_EQ(header(answer, "content-encoding"), c.coding);
        EXPECT_EQ(header(answer, "content-type"), "text/javascript");
        // Vary is set on every answer for this file, compressed or not.
        EXPECT_EQ(header(answer, "vary"), "Accept-Encoding");
        EXPECT_EQ(header(answer, "cache-control"), kImmutable);
        EXPECT_EQ(answer.body(), c.body);
        tags.push_back(header(answer, "etag"));
    }
    // Each coding is a representation of its own, with a tag of its own.
    EXPECT_NE(tags[0], tags[1]);
    // tags[6] belongs to the uncompressed answer, the first case that chose no coding.
    EXPECT_NE(tags[0], tags[6]);
    EXPECT_NE(tags[1], tags[6]);
    EXPECT_EQ(get("/build/assets/app-4f2a.js", {{"Accept-Encoding", "br"}, {"If-None-Match", tags[0]}}).status(), 304);
    // The br tag doesn't match the gzip copy, so the server answers in full.
    EXPECT_EQ(get("/build/assets/app-4f2a.js", {{"Accept-Encoding", "gzip"}, {"If-None-Match", tags[0]}}).status(), 200);
}

// Only the manifest's script and its style sheet get the immutable header. Each file still answers
// 304 to its own tag, and removing the manifest drops the header on the next request.
TEST_F(PublicFiles, CachesForAYearOnlyWhatTheManifestNames) {
    struct Case {
        std::string path;
        std::string cache;
    };
    const Case cases[] = {
        {"/build/assets/app-4f2a.js", std::string(kImmutable)},
        {"/build/assets/app-4f2a.css", std::string(kImmutable)},
        {"/build/assets/loose.js", "(none)"},
        {"/build/manifest.json", "(none)"},
        {"/robots.txt", "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Response answer = get(c.path);
        EXPECT_EQ(header(answer, "cache-control"), c.cache);
        EXPECT_EQ(get(c.path, {{"If-None-Match", header(answer, "etag")}}).status(), 304);
    }
    // Without a manifest nothing is known to be hashed.
    fs::remove(temp_ / "build/manifest.json");
    EXPECT_EQ(header(get("/build/assets/app-4f2a.js"), "cache-control"), "(none)");
}

}  // namespace
