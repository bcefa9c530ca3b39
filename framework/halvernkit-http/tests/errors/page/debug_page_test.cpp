/*
 * Checks the parts that make up the debug error page. These are the window of lines a source panel
 * quotes and the choice of the application frame from a real captured backtrace. They also include
 * the diagnostics section (application frame or location, causes, template panel) and the request
 * details, which hide sensitive headers and name the matched route. For the full page, the tests
 * check escaping and inline assets, and that markup classes and stylesheet rules match. Several
 * tests capture a backtrace inside this file, so the frame chooser finds this very source on disk.
 */
#include "errors/page/application_frame.hpp"
#include "errors/page/assets.hpp"

#include <halvern/error/source_frames.hpp>
#include <halvern/errors/page/debug_page.hpp>
#include <halvern/errors/page/simple_page.hpp>
#include <halvern/errors/panic.hpp>
#include <halvern/panic.hpp>
#include <halvern/routing/table.hpp>

#include <fmt/format.h>
#include <halvern/view/engine.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace page = halvern::errors::page;
namespace assets = halvern::errors::page::assets;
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
    // Each case gives the marked line, the file length, and the first and last line the panel must
    // show.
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

// The panel says the source is unavailable when the line lies past the end of the text (12 of 11),
// when the line or the text is missing, or when the line is 0. The path is still shown,
// HTML-escaped.
TEST(SourcePanel, SaysSourceUnavailableWithoutTheLine) {
    const std::optional<std::string> missing;
    for (const auto& [line, source] : std::vector<std::pair<std::optional<std::uint32_t>, std::optional<std::string>>>{
             {12, numbered(11)}, {std::nullopt, numbered(5)}, {3, missing}, {0, numbered(5)}}) {
        std::string html = page::source_panel("Panic location", "<x>.cpp", line, source, "cpp");
        EXPECT_NE(html.find("Source unavailable."), std::string::npos) << html;
        EXPECT_NE(html.find("&lt;x&gt;.cpp"), std::string::npos) << html;
    }
}

// Set at run time to the line whose frame the tests expect.
std::uint32_t failing_line = 0;

// An error with a backtrace whose innermost frame is the line that set `failing_line`.
[[gnu::noinline]] Error failing_with_backtrace() {
    // __LINE__ + 1 is the next line, where the backtrace is captured. gnu::noinline keeps this
    // function from being inlined into its callers.
    failing_line = __LINE__ + 1;
    auto trace = std::make_shared<const halvern::error::Backtrace>(halvern::error::Backtrace::capture());
    return Error::msg("failed").with_backtrace(std::move(trace));
}

// This file's directory, as the line tables name it.
std::filesystem::path this_directory(const Error& error) {
    for (const auto& frame : halvern::error::source_frames(*error.backtrace())) {
        if (frame.file.ends_with("debug_page_test.cpp")) {
            return std::filesystem::canonical(std::filesystem::path(frame.file).parent_path());
        }
    }
    return {};
}

// Calls application_frame with the error, a base directory and a list of skipped directories. The
// path is given relative to the base.
TEST(ApplicationFrame, IsTheInnermostFrameInsideTheBaseAndOutsideTheSkippedDirectories) {
    Error error = failing_with_backtrace();
    std::filesystem::path directory = this_directory(error);
    // Prints the backtrace if no frame names this file.
    ASSERT_FALSE(directory.empty()) << error.backtrace()->to_string();
    auto frame = page::detail::application_frame(error, directory, {});
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->path, "debug_page_test.cpp");
    EXPECT_EQ(frame->line, failing_line);
    EXPECT_NE(frame->source.find("failing_line = __LINE__ + 1;"), std::string::npos);
    // Shown relative to a base higher up.
    auto above = page::detail::application_frame(error, directory.parent_path(), {});
    ASSERT_TRUE(above);
    EXPECT_EQ(above->path, "page/debug_page_test.cpp");

    // A skipped directory that holds the file, a base that does not exist, or an error without a
    // backtrace all give no frame.
    EXPECT_FALSE(page::detail::application_frame(error, directory, {directory.parent_path()}));
    EXPECT_FALSE(page::detail::application_frame(error, directory / "missing", {}));
    EXPECT_FALSE(page::detail::application_frame(Error::msg("no backtrace"), directory, {}));
    // This build's framework packages hold this file: not the application's.
    EXPECT_FALSE(page::application_frame(error, directory));
}

// With an application frame found, diagnostics shows it under its own heading with the failing
// line marked. If the frame's directory is skipped, it falls back to the caller location.
TEST(Diagnostics, ShowsTheApplicationFrameElseTheLocation) {
    Error error = failing_with_backtrace();
    std::filesystem::path directory = this_directory(error);
    std::string found = page::detail::diagnostics(error, directory, {});
    EXPECT_NE(found.find("<h2 class=\"text-lg font-semibold\">Application frame</h2>"), std::string::npos) << found;
    EXPECT_NE(found.find(fmt::format("<span>debug_page_test.cpp:{}</span>", failing_line)), std::string::npos);
    EXPECT_NE(found.find(fmt::format("<span class=\"source-line\" aria-current=\"true\"><span "
                                     "class=\"line-number\">{}</span>",
                                     failing_line)),
              std::string::npos);
    std::string skipped = page::detail::diagnostics(error, directory, {directory});
    EXPECT_EQ(skipped.find(">Application frame</h2>"), std::string::npos);
    EXPECT_NE(skipped.find("<h2 class=\"text-lg font-semibold\">Caller location</h2>"), std::string::npos);

    // A caught panic shows where it was raised, even with a backtrace into this file.
    auto caught = halvern::errors::panic::catch_call([] { halvern::panic("boom"); });
    ASSERT_FALSE(caught);
    // The panic is turned into an Error and given the backtrace captured in this file. Even so,
    // diagnostics shows the panic location instead of an application frame.
    Error panicked = halvern::errors::panic::Panic::into_error(caught.error()).with_backtrace(error.backtrace());
    std::string raised = page::detail::diagnostics(panicked, directory, {});
    EXPECT_EQ(raised.find(">Application frame</h2>"), std::string::npos) << raised;
    EXPECT_NE(raised.find("<h2 class=\"text-lg font-semibold\">Panic location</h2>"), std::string::npos) << raised;
}

// An error with context lists only what lies under the outer context, "disk full", under "Caused
// by". The caller location is shown as well.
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

TEST(Diagnostics, ATemplateErrorGetsItsTemplatePanelAfterTheLocation) {
    Error error = Error::make(halvern::view::engine::TemplateError("undefined value", "views/page.html")
                                  .with_line(2)
                                  .with_contents("one\n{{ nope }}\n"));
    std::string found = page::diagnostics(error, ".");
    auto location = found.find("<h2 class=\"text-lg font-semibold\">Caller location</h2>");
    auto panel = found.find("<h2 class=\"text-lg font-semibold\">Template</h2>");
    ASSERT_NE(panel, std::string::npos) << found;
    EXPECT_LT(location, panel);
    EXPECT_NE(found.find("<span>views/page.html:2</span>", panel), std::string::npos) << found;
    EXPECT_NE(found.find("data-language=\"text\"", panel), std::string::npos) << found;
}

// Each header listed here has its value left out of the page. Other headers are shown
// HTML-escaped, and both values of a repeated header appear.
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
    // With only a cookie, the headers heading remains above an empty list.
    EXPECT_EQ(page::request_details(only_cookies),
              "<div class=\"flex flex-col gap-3\"><h2 class=\"text-lg font-semibold text-neutral-900 "
              "dark:text-white\">Headers</h2><dl></dl></div>");
}

// A matched route adds a Routing section with its handler target and path, and a Routing
// parameters section with the values.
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
    // Inserting a second CurrentRoute with no parameters takes the place of the first, and the
    // parameters section disappears.
    request.extensions().insert(table::CurrentRoute({}, route));
    EXPECT_EQ(page::request_details(request).find("Routing parameters"), std::string::npos);
}

// The message is escaped in both the title and the paragraph, so the raw `<input>` never appears.
// Status 500 gives the "Server Error" label.
TEST(DebugPage, EscapesTheErrorAndNamesTheRequest) {
    halvern::http::request::Request request("DELETE", *halvern::http::uri::Uri::parse("/posts/7?x=1"));
    request.headers().append("host", "site.test");
    std::string html = page::debug_page(Error::msg("bad <input> & more"), 500, request);
    EXPECT_NE(html.find("<title>bad &lt;input&gt; &amp; more</title>"), std::string::npos);
    EXPECT_NE(html.find("<p>bad &lt;input&gt; &amp; more</p>"), std::string::npos);
    EXPECT_EQ(html.find("<input>"), std::string::npos);
    EXPECT_NE(html.find("<span>Server Error</span>"), std::string::npos);
    // The request line shows the method in a badge and a URL built from the host header and the
    // path. The query "?x=1" is not shown.
    EXPECT_NE(html.find("<span class=\"badge\">DELETE</span><span>http://site.test/posts/7</span>"), std::string::npos);
    EXPECT_NE(html.find("class=\"halvern-error debug scheme-light-dark\""), std::string::npos);
}

// The page must carry its stylesheets and highlighter script inline.
TEST(DebugPage, WritesItsAssetsInline) {
    halvern::http::request::Request request;
    std::string html = page::debug_page(Error::msg("failed"), 500, request);
    // The utility stylesheet, then the framework's, in the head; the script last in the body.
    const std::string head = "</title><style>" + std::string(assets::utility_stylesheet()) + "</style><style>" +
                             std::string(page::stylesheet()) + "</style></head>";
    EXPECT_NE(html.find(head), std::string::npos);
    const std::string tail = "</main></div><script>" + std::string(assets::highlighter_script()) +
                             "</script></body></html>";
    EXPECT_TRUE(html.ends_with(tail));
    // Nothing else is fetched, and the script is the page's only one.
    EXPECT_EQ(html.find("<link"), std::string::npos);
    // The first "<script" is the one right after "</main></div>" in the tail, so no other script
    // comes before it.
    EXPECT_EQ(html.find("<script"), html.size() - tail.size() + std::string_view("</main></div>").size());
    // The highlighter carries the C++ grammar and both themes under the names the routine asks for.
    for (const char* name : {"\"name\":\"cpp\"", "\"name\":\"github-light\"", "\"name\":\"github-dark\""}) {
        EXPECT_NE(assets::highlighter_script().find(name), std::string_view::npos) << name;
    }
}

// The class names of every `class` attribute in `html`.
std::set<std::string> markup_classes(const std::string& html) {
    std::set<std::string> names;
    std::regex attribute(R"re(class="([^"]*)")re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), attribute); it != std::sregex_iterator(); ++it) {
        std::istringstream words((*it)[1].str());
        for (std::string word; words >> word;) names.insert(word);
    }
    return names;
}

// The class names that the selectors of `css` address, unescaped ("dark\\:bg-white\\/3").
std::set<std::string> selector_classes(std::string_view css) {
    std::string text(css);
    text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), "");
    std::set<std::string> names;
    std::regex selector(R"(\.((?:[a-z]|\\.)(?:[a-z0-9-]|\\.)*))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), selector); it != std::sregex_iterator(); ++it) {
        std::string name;
        for (char c : (*it)[1].str()) {
            if (c != '\\') name += c;
        }
        names.insert(name);
    }
    return names;
}

// The route and the source panels are added so the markup holds every fragment the page can
// produce, not just those of one error.
TEST(DebugPage, UtilityStylesheetHoldsExactlyTheClassesOfTheMarkup) {
    halvern::http::request::Request request;
    request.headers().append("accept", "text/html");
    auto route = std::make_shared<const halvern::routing::table::RouteDescription>(
        halvern::routing::table::RouteDescription{.target = "show", .path = "/posts/{id}"});
    request.extensions().insert(halvern::routing::table::CurrentRoute({{"id", "7"}}, route));
    // Every fragment the page can hold: both kinds of source panel, the causes, every section.
    std::string markup = page::debug_page(Error::msg("disk full").context("saving"), 500, request) +
                         page::source_panel("Caller location", "a.cpp", 2, numbered(3), "cpp") +
                         page::source_panel("Template", "a.html", std::nullopt, std::nullopt, "text");
    // Cuts the script's text out, up to its closing tag. Class-like strings inside the highlighter
    // are then not counted as markup.
    markup = markup.substr(0, markup.find("<script>")) + markup.substr(markup.find("</script>"));
    std::set<std::string> used = markup_classes(markup);
    std::set<std::string> utilities = selector_classes(assets::utility_stylesheet());
    std::set<std::string> framework = selector_classes(page::stylesheet());
    // Every utility rule must be used by the markup, and every class used must have a rule in
    // either the utility sheet or the framework sheet.
    for (const std::string& name : utilities) EXPECT_TRUE(used.contains(name)) << "unused utility " << name;
    for (const std::string& name : used) {
        EXPECT_TRUE(utilities.contains(name) || framework.contains(name)) << "no rule for " << name;
    }
    // An escaped selector must be found by its unescaped name.
    EXPECT_TRUE(utilities.contains("dark:bg-white/3"));
}

}  // namespace
