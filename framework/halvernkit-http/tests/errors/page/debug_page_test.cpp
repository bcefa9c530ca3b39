#include <halvern/errors/page/debug_page.hpp>

#include <halvern/routing/table.hpp>

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

namespace page = halvern::errors::page;
using halvern::error::Error;

std::string numbered(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

// The line numbers a panel shows, and the one it marks.
std::pair<std::vector<int>, int> shown(const std::string& html) {
    std::vector<int> numbers;
    int marked = 0;
    std::regex line(R"(<span class="source-line"( aria-current="true")?><span class="line-number">(\d+)</span>)");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), line); it != std::sregex_iterator(); ++it) {
        numbers.push_back(std::stoi((*it)[2]));
        if ((*it)[1].matched) marked = numbers.back();
    }
    return {numbers, marked};
}

TEST(SourcePanel, ShowsUpToSeventeenLinesAroundTheMarkedOne) {
    struct Case {
        std::uint32_t line;
        int file_lines, first, last;
    };
    const Case cases[] = {{3, 100, 1, 17}, {40, 100, 35, 51}, {98, 100, 93, 100}, {1, 1, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string html = page::source_panel("Caller location", "src/a.cpp", c.line, numbered(c.file_lines), "cpp");
        auto [numbers, marked] = shown(html);
        ASSERT_FALSE(numbers.empty()) << html;
        EXPECT_EQ(numbers.front(), c.first);
        EXPECT_EQ(numbers.back(), c.last);
        EXPECT_EQ(numbers.size(), static_cast<std::size_t>(c.last - c.first + 1));
        EXPECT_EQ(marked, static_cast<int>(c.line));
        EXPECT_NE(html.find("<span>src/a.cpp:" + std::to_string(c.line) + "</span>"), std::string::npos);
    }
}

TEST(SourcePanel, SaysSourceUnavailableWithoutTheLine) {
    const std::optional<std::string> missing;
    for (const auto& [line, source] : std::vector<std::pair<std::optional<std::uint32_t>, std::optional<std::string>>>{
             {12, numbered(11)}, {std::nullopt, numbered(5)}, {3, missing}, {0, numbered(5)}}) {
        std::string html = page::source_panel("Panic location", "<x>.cpp", line, source, "cpp");
        EXPECT_NE(html.find("Source unavailable."), std::string::npos) << html;
        EXPECT_NE(html.find("&lt;x&gt;.cpp"), std::string::npos) << html;
    }
}

TEST(Diagnostics, ListsTheCausesAfterTheFirstChainItem) {
    std::string with_context = page::diagnostics(Error::msg("disk full").context("saving"), ".");
    EXPECT_NE(with_context.find("<h2 class=\"text-lg font-semibold\">Caused by</h2><ol class=\"causes font-mono "
                                "text-sm\"><li>disk full</li></ol>"),
              std::string::npos)
        << with_context;
    EXPECT_NE(with_context.find("Caller location"), std::string::npos);
    // The source panel may quote this very file, escaped, so only the rendered heading counts.
    EXPECT_EQ(page::diagnostics(Error::msg("disk full"), ".").find("<h2 class=\"text-lg font-semibold\">Caused by"),
              std::string::npos);
}

TEST(RequestDetails, HidesCookiesCredentialsAndTokens) {
    halvern::http::request::Request request;
    for (const char* name : {"cookie", "authorization", "proxy-authorization", "x-xsrf-token", "x-csrf-token",
                             "x-api-key", "x-session-id", "x-client-secret", "x-auth-user"}) {
        request.headers().append(name, "hidden-value");
    }
    request.headers().append("accept", "text/html");
    request.headers().append("x-note", "a <b>");
    request.headers().append("x-note", "two");
    std::string html = page::request_details(request);
    EXPECT_EQ(html.find("hidden-value"), std::string::npos) << html;
    EXPECT_NE(html.find("<dt class=\"uppercase text-neutral-500 dark:text-neutral-400\">accept</dt>"), std::string::npos);
    EXPECT_NE(html.find("a &lt;b&gt;"), std::string::npos);
    EXPECT_NE(html.find(">two</dd>"), std::string::npos);

    halvern::http::request::Request only_cookies;
    only_cookies.headers().append("cookie", "a=b");
    EXPECT_EQ(page::request_details(only_cookies),
              "<div class=\"flex flex-col gap-3\"><h2 class=\"text-lg font-semibold text-neutral-900 "
              "dark:text-white\">Headers</h2><dl></dl></div>");
}

TEST(RequestDetails, NameTheMatchedRouteAndItsParameters) {
    namespace table = halvern::routing::table;
    auto route = std::make_shared<const table::RouteDescription>(
        table::RouteDescription{.target = "app::http::handlers::posts::show", .path = "/posts/{id}"});
    halvern::http::request::Request request;
    request.extensions().insert(table::CurrentRoute({{"id", "7"}}, route));
    std::string html = page::request_details(request);
    EXPECT_NE(html.find(">Routing</h2>"), std::string::npos) << html;
    EXPECT_NE(html.find(">app::http::handlers::posts::show</dd>"), std::string::npos) << html;
    EXPECT_NE(html.find(">/posts/{id}</dd>"), std::string::npos) << html;
    EXPECT_NE(html.find(">Routing parameters</h2>"), std::string::npos) << html;
    EXPECT_NE(html.find(">7</dd>"), std::string::npos) << html;
    request.extensions().insert(table::CurrentRoute({}, route));
    EXPECT_EQ(page::request_details(request).find("Routing parameters"), std::string::npos);
}

TEST(DebugPage, EscapesTheErrorAndNamesTheRequest) {
    halvern::http::request::Request request("DELETE", *halvern::http::uri::Uri::parse("/posts/7?x=1"));
    request.headers().append("host", "site.test");
    std::string html = page::debug_page(Error::msg("bad <input> & more"), 500, request);
    EXPECT_NE(html.find("<title>bad &lt;input&gt; &amp; more</title>"), std::string::npos);
    EXPECT_NE(html.find("<p>bad &lt;input&gt; &amp; more</p>"), std::string::npos);
    EXPECT_EQ(html.find("<input>"), std::string::npos);
    EXPECT_NE(html.find("<span>Server Error</span>"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"badge\">DELETE</span><span>http://site.test/posts/7</span>"), std::string::npos);
    EXPECT_NE(html.find("class=\"halvern-error debug scheme-light-dark\""), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<link"), std::string::npos);
}

}  // namespace
