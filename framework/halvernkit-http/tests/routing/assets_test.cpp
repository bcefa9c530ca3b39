/*
 * Tests the vendor asset service. It answers embedded files with hash ETags and cache headers,
 * answers conditional requests with 304, hands requests it does not serve to the next service, and
 * reads the source directory in debug mode.
 */
#include <halvern/routing/assets.hpp>

#include <halvern/http/request.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace assets = halvern::routing::assets;
using halvern::http::request::Request;
using halvern::http::response::Response;

constexpr std::string_view kCss = "body{margin:0}";

// Answers with the body `next`, so a test can tell that the assets passed a request on.
halvern::task::Task<Response> next_service(Request) { co_return Response::text(404, "next"); }

Response serve(const assets::Assets& vendor, std::string method, std::string target, std::string if_none_match = {}) {
    Request request(std::move(method), *halvern::http::uri::Uri::parse(target));
    if (!if_none_match.empty()) request.headers().append("if-none-match", std::move(if_none_match));
    return halvern::testkit::run(vendor.serve(std::move(request), next_service));
}

std::string header_value(const Response& response, std::string_view name) {
    auto value = response.headers().get(name);
    return value ? std::string(*value) : std::string("(none)");
}

TEST(VendorAssets, ServesEmbeddedFilesWithHashETagsAndCaching) {
    // One package with one embedded file and no source directory; `false` selects release mode, as
    // in the debug test below.
    assets::Assets vendor({{"halvern", {{"css/app.css", kCss}}, {}}}, false);
    const std::string hash = assets::content_hash(kCss);
    ASSERT_EQ(hash.size(), 16u);
    Response plain = serve(vendor, "GET", "/vendor/halvern/css/app.css");
    EXPECT_EQ(plain.status(), 200);
    EXPECT_EQ(plain.body(), kCss);
    EXPECT_EQ(header_value(plain, "etag"), "\"" + hash + "\"");
    EXPECT_EQ(header_value(plain, "cache-control"), "no-cache");
    EXPECT_EQ(header_value(plain, "content-type"), "text/css");
    // An `id` query equal to the content hash marks the URL as versioned, so it may be cached for
    // a year (31536000 seconds) without revalidation. The other query item does not get in the
    // way.
    EXPECT_EQ(header_value(serve(vendor, "GET", "/vendor/halvern/css/app.css?v=1&id=" + hash), "cache-control"),
              "public, max-age=31536000, immutable");
    // A wrong `id` falls back to no-cache.
    EXPECT_EQ(header_value(serve(vendor, "GET", "/vendor/halvern/css/app.css?id=0000000000000000"), "cache-control"), "no-cache");
    // A wildcard, a weak tag and a list containing the hash each count as a match.
    for (const std::string& tag : {std::string("*"), "W/\"" + hash + "\"", "\"other\", \"" + hash + "\""}) {
        Response cached = serve(vendor, "GET", "/vendor/halvern/css/app.css", tag);
        EXPECT_EQ(cached.status(), 304) << tag;
        EXPECT_EQ(cached.body(), "") << tag;
    }
    // A wrong method, the bare package path, an unknown file, a `..` path and an unknown package
    // are all passed on.
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/vendor/halvern/css/app.css"}, {"GET", "/vendor/halvern"}, {"GET", "/vendor/halvern/missing.css"},
             {"GET", "/vendor/halvern/../css/app.css"}, {"GET", "/vendor/other/css/app.css"}}) {
        EXPECT_EQ(serve(vendor, method, target).body(), "next") << method << " " << target;
    }
}

TEST(VendorAssets, ReadsTheSourceDirectoryInDebugMode) {
    halvern::testkit::TempDir temp("vendor-assets");
    const std::filesystem::path& dir = temp.path();
    std::filesystem::create_directories(dir / "css");
    temp.write("css/app.css", "edited");
    // Debug mode prefers the file in the source directory over the embedded copy and hashes what
    // it read.
    assets::Assets debug({{"halvern", {{"css/app.css", kCss}}, dir}}, true);
    auto asset = debug.get("halvern", "css/app.css");
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->bytes, "edited");
    EXPECT_EQ(asset->hash, assets::content_hash("edited"));
    // Without debug mode the directory is ignored.
    assets::Assets release({{"halvern", {{"css/app.css", kCss}}, dir}}, false);
    EXPECT_EQ(release.get("halvern", "css/app.css")->bytes, kCss);
}

}  // namespace
