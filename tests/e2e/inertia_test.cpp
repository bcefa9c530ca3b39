/*
 * Starts the journal server in scratch directories and sends raw GET and HEAD requests to check
 * how it answers Inertia visits. A missing page comes back as the Error component, either as JSON
 * or embedded in an HTML document. A stale asset version gets a 409, and a repeated page gets a
 * 304. header_of pulls one lower-case header value out of a raw response, and the last test
 * carries the first answer's session cookies into the repeat request.
 */
#include "process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

using namespace e2e;

// This is the page object an Inertia visit to /nope receives. Its version is empty because no
// build manifest exists in the directory.
constexpr std::string_view kNotFoundPage =
    R"({"component":"Error","props":{"errors":{},"name":"Halvern","user":null,"status":null,)"
    R"("head":["<title data-inertia=\"title\">Not Found · Halvern</title>"],"error":{"status":404,"message":"Not Found"}},)"
    R"("url":"/nope","version":"","sharedProps":["errors","name","user","status","head"]})";

TEST(JournalInertia, AnInertiaVisitToAMissingPageGetsTheErrorComponent) {
    Workdir dir;
    Server server(dir.path);
    const int port = port_of(server);
    const std::string visit = get(port, "/nope", "X-Inertia: true\r\n");
    EXPECT_TRUE(visit.starts_with("HTTP/1.1 404 Not Found\r\n")) << visit;
    EXPECT_NE(visit.find("\r\ncontent-type: application/json\r\n"), std::string::npos) << visit;
    EXPECT_NE(visit.find("\r\nx-inertia: true\r\n"), std::string::npos) << visit;
    EXPECT_NE(visit.find("\r\nvary: X-Inertia\r\n"), std::string::npos) << visit;
    EXPECT_EQ(body_of(visit), kNotFoundPage);

    const std::string document = get(port, "/nope");
    EXPECT_TRUE(document.starts_with("HTTP/1.1 404 Not Found\r\n")) << document;
    EXPECT_NE(document.find("\r\ncontent-type: text/html; charset=utf-8\r\n"), std::string::npos) << document;
    const std::string html = body_of(document);
    EXPECT_NE(html.find("<head>"), std::string::npos) << html;
    // The title appears in the document's head, before `</head>`, as well as inside the page JSON.
    EXPECT_LT(html.find("<title data-inertia=\"title\">Not Found · Halvern</title>"), html.find("</head>")) << html;
    const auto open = html.find(R"(<script data-page="app" type="application/json">{"component":"Error",)");
    const auto close = html.find(R"(</script><div id="app"></div>)");
    ASSERT_NE(open, std::string::npos) << html;
    ASSERT_NE(close, std::string::npos) << html;
    EXPECT_GT(open, html.find("<body>")) << html;
    // 48 is the length of `<script data-page="app" type="application/json">`, so the substring is
    // exactly the page JSON.
    const std::string json = html.substr(open + 48, close - open - 48);
    EXPECT_NE(json.find(R"("url":"\/nope")"), std::string::npos) << json;
    // The JSON's head entry holds `<title>` markup, yet no `<`, `>` or `&` appears, so those
    // characters are escaped inside the script element, as `/` is escaped to `\/`.
    EXPECT_EQ(json.find_first_of("<>&"), std::string::npos) << json;
    EXPECT_EQ(server.stop(), 0);
}

TEST(JournalInertia, AStaleVersionGets409WithTheCurrentOne) {
    Workdir dir;
    {
        Server server(dir.path);
        const int port = port_of(server);
        const std::string stale = get(port, "/nope", "X-Inertia: true\r\nX-Inertia-Version: stale\r\n");
        EXPECT_TRUE(stale.starts_with("HTTP/1.1 409 Conflict\r\n")) << stale;
        // The 409 gives the full URL to reload and the current version, which is empty without a
        // manifest.
        EXPECT_NE(stale.find("\r\nx-inertia-location: http://localhost/nope\r\n"), std::string::npos) << stale;
        EXPECT_NE(stale.find("\r\nx-inertia-version: \r\n"), std::string::npos) << stale;
        EXPECT_EQ(body_of(stale), "");
        // A HEAD visit with the same stale version gets the 404 rather than a 409.
        EXPECT_TRUE(send(port, "HEAD", "/nope", "X-Inertia: true\r\nX-Inertia-Version: stale\r\n")
                        .starts_with("HTTP/1.1 404 Not Found\r\n"));
        EXPECT_EQ(server.stop(), 0);
    }
    fs::create_directories(dir.path / "public/build");
    std::ofstream(dir.path / "public/build/manifest.json") << "{}";
    Server server(dir.path);
    const int port = port_of(server);
    const std::string stale = get(port, "/nope", "X-Inertia: true\r\nX-Inertia-Version: stale\r\n");
    // Once public/build/manifest.json exists the version is no longer empty, and a visit that
    // sends it back gets the ordinary 404.
    EXPECT_NE(stale.find("\r\nx-inertia-version: 08f44b07b5901a25\r\n"), std::string::npos) << stale;
    EXPECT_TRUE(get(port, "/nope", "X-Inertia: true\r\nX-Inertia-Version: 08f44b07b5901a25\r\n")
                    .starts_with("HTTP/1.1 404 Not Found\r\n"));
    EXPECT_EQ(server.stop(), 0);
}

// The answer's header `name` (written in lower case by the server), or the empty text.
std::string header_of(const std::string& response, const std::string& name) {
    // The leading CRLF anchors the name at the start of a header line, and a missing header yields
    // an empty string.
    const std::string key = "\r\n" + name + ": ";
    const auto at = response.find(key);
    if (at == std::string::npos) return {};
    const auto start = at + key.size();
    return response.substr(start, response.find("\r\n", start) - start);
}

TEST(JournalInertia, ARepeatedPageIsNotModified) {
    Workdir dir;
    fs::create_directories(dir.path / "storage/framework/sessions");
    fs::create_directories(dir.path / "public/build");
    std::ofstream(dir.path / "public/build/manifest.json") << "{}";
    // The file session driver, the sessions directory and an app key give the sign-in page a
    // session, whose cookies the repeat request sends back.
    Server server(dir.path, {kAppKey, "SESSION_DRIVER=file"});
    const int port = port_of(server);
    const std::string visit_headers = "X-Inertia: true\r\nX-Inertia-Version: 08f44b07b5901a25\r\n";
    // The sign-in page holds the session's token, so the repeat comes with the session's cookies.
    const std::string first = get(port, "/login", visit_headers);
    ASSERT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
    const std::string tag = header_of(first, "etag");
    ASSERT_EQ(tag.size(), 34u) << first;
    std::string cookies;
    // Each `set-cookie` header adds its name=value pair, up to the first `;`, to one Cookie value
    // joined with `; `. 14 is the length of `\r\nset-cookie: `.
    for (auto at = first.find("\r\nset-cookie: "); at != std::string::npos; at = first.find("\r\nset-cookie: ", at + 1)) {
        const auto start = at + 14;
        cookies += (cookies.empty() ? "" : "; ") + first.substr(start, first.find(';', start) - start);
    }
    ASSERT_FALSE(cookies.empty()) << first;

    const std::string again = get(port, "/login", visit_headers + "Cookie: " + cookies + "\r\nIf-None-Match: " + tag + "\r\n");
    // A matching If-None-Match gets 304 with the same tag, no content type and no body.
    EXPECT_TRUE(again.starts_with("HTTP/1.1 304 Not Modified\r\n")) << again;
    EXPECT_EQ(header_of(again, "etag"), tag) << again;
    EXPECT_EQ(header_of(again, "content-type"), "") << again;
    EXPECT_EQ(body_of(again), "");

    // A tag that doesn't match gets the full 200 page, whose tag is unchanged.
    const std::string other = get(port, "/login", visit_headers + "Cookie: " + cookies + "\r\nIf-None-Match: \"0\"\r\n");
    EXPECT_TRUE(other.starts_with("HTTP/1.1 200 OK\r\n")) << other;
    EXPECT_EQ(header_of(other, "etag"), tag) << other;
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
