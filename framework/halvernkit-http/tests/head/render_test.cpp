/*
 * Exercises head resolution and HTML rendering inside a test application. `resolve` combines
 * configured defaults, the page head and the response status into a title and an ordered list of
 * keyed elements; `render` turns the current request's merged head into tags. `App` wraps a
 * testkit application named "Journal" whose `HeadConfig` is registered as a builtin, and runs
 * bodies inside or outside a request so URL handling and request-scoped state can be checked. The
 * remaining tests cover JSON-LD escaping and failure handling, Inertia data keys, tag-list merging
 * and the panic raised when merging with no request.
 */
#include <halvern/config/config.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/head/config.hpp>
#include <halvern/head/render.hpp>
#include <halvern/head/resolve.hpp>
#include <halvern/head/state.hpp>
#include <halvern/head/text.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/trace/capture.hpp>

#include <gtest/gtest.h>

namespace {

namespace head = halvern::head;
using head::Head;

// A request's page heads are rendered inside an application named "Journal" with `config`.
struct App {
    halvern::testkit::App app;

    // Defaults give an empty `HeadConfig` and non-debug mode; debug mode turns schema problems
    // from warnings into errors, as SchemaProblemsWarnOrFailInDebug checks.
    explicit App(head::config::HeadConfig config = {}, bool debug = false) : app(parts(std::move(config), debug)) {}

    static halvern::testkit::AppParts parts(head::config::HeadConfig config, bool debug) {
        halvern::testkit::AppParts parts;
        parts.config.app.name = "Journal";
        // The application URL differs from the request root set in `in_request`, so absolute URLs
        // in the output show that they were built from the request.
        parts.config.app.url = "https://journal.test";
        parts.config.app.debug = debug;
        parts.builtins.insert(std::make_shared<head::config::HeadConfig>(std::move(config)));
        return parts;
    }

    // Runs `body` inside a request for `path`?`query` on another host.
    template <class F>
    auto in_request(std::string path, std::string query, F&& body) const {
        halvern::context::RequestScope::Fields fields;
        fields.root_url = "https://other.test";
        fields.path = std::move(path);
        fields.query = std::move(query);
        // `sync_scope` hands back whatever `body` returns, so callers receive strings, tag vectors
        // or results.
        return app.context(std::move(fields)).sync_scope(std::forward<F>(body));
    }
    template <class F>
    auto outside_request(F&& body) const {
        return app.sync(std::forward<F>(body));
    }
};

// Each call builds a fresh default `App`, so every render starts from empty head state. The page
// is merged into the request's head before rendering.
std::string html_of(const Head& page, const App& app = App()) {
    return app.in_request("/posts", "", [&] {
        head::merge(page);
        return head::render::html()->as_str();
    });
}

TEST(ResolveHead, TitlesAndStatusHeads) {
    head::config::HeadConfig templated;
    // The default template has an empty prefix and the suffix " | Journal".
    templated.defaults = Head::make().title_template("", " | Journal");
    struct Case {
        const char* name;
        head::config::HeadConfig config;
        Head page;
        std::uint16_t status;
        std::string title;
    };
    // With nothing set, the title is the app name. A plain title with no template gets a separator
    // and the app name appended. An exact title ignores templates. The page's own template wins
    // over the default. A nonzero status replaces the page title with the status text, "Not Found"
    // for 404, while 0 means no status.
    const Case cases[] = {
        {"no title anywhere", {}, Head::make(), 0, "Journal"},
        {"plain", {}, Head::make().title("Sign in"), 0, "Sign in \xC2\xB7 Journal"},
        {"default template", templated, Head::make().title("Post"), 0, "Post | Journal"},
        {"exact", templated, Head::make().exact_title("Post"), 0, "Post"},
        {"own template", templated, Head::make().title("Post").title_template("[", "]"), 0, "[Post]"},
        {"status title replaces the page's", {}, Head::make().title("Post"), 404, "Not Found \xC2\xB7 Journal"},
    };
    for (const Case& c : cases) {
        head::HeadState state;
        state.head = c.page;
        state.status = c.status;
        EXPECT_EQ(head::resolve(state, c.config, "Journal").title, c.title) << c.name;
    }
}

// Defaults come first in their own order, then page elements, then derived tags (og:title,
// og:description and the twitter copies) appended at the end. The default og:image survives
// because the page adds only og:video, whose key differs.
TEST(ResolveHead, MediaDefaultsCanonicalOnErrorPagesAndDerivedTags) {
    head::config::HeadConfig config;
    config.defaults = Head::make().meta("og:image", "/default.png").meta("twitter:card", "summary");
    head::HeadState state;
    state.head = Head::make().meta("og:video", "/v.mp4").canonical("/posts/1").description("About");
    auto resolved = head::resolve(state, config, "Journal");
    std::vector<std::string> keys;
    for (const auto& entry : resolved.elements) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"og:image:" + head::element::key_hash("/default.png"), "twitter:card",
                                              "og:video:" + head::element::key_hash("/v.mp4"), "canonical", "description",
                                              "og:title", "og:description", "twitter:title", "twitter:description",
                                              "twitter:image"}));

    // On status 500 the page's canonical is dropped, and the page's og:image displaces the default
    // one even though their URL hashes differ. It lands after twitter:card rather than in the
    // default's slot. No og:description is derived because the page has no description.
    state.head = Head::make().meta("og:image", "/page.png").canonical("/posts/1");
    state.status = 500;
    resolved = head::resolve(state, config, "Journal");
    keys.clear();
    for (const auto& entry : resolved.elements) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"twitter:card", "og:image:" + head::element::key_hash("/page.png"), "og:title",
                                              "twitter:title", "twitter:image"}));
}

TEST(RenderHead, TagGoldens) {
    // The image carries a URL, a secure URL, width/height 1200x630 and alt text; each present
    // field adds its own og:image:* tag in the golden below.
    head::element::OpenGraphMedia image{head::element::MediaKind::image, "/cover.png", "/s.png", std::nullopt, std::pair{1200u, 630u}, "A cover"};
    auto schema = halvern::json::parse(R"({"@type":"Article","name":"</script>&"})");
    Head page = Head::make()
                    .exact_title("<b>Post</b>")
                    .element(image)
                    .link("stylesheet", "/x", {{"crossorigin", std::nullopt}, {"media", "print"}})
                    .canonical("/x")
                    .schema(*schema);
    EXPECT_EQ(html_of(page),
              "<title>&lt;b&gt;Post&lt;/b&gt;</title>\n"
              "<link rel=\"canonical\" href=\"https://other.test/x\">\n"
              "<meta property=\"og:title\" content=\"&lt;b&gt;Post&lt;/b&gt;\">\n"
              "<meta property=\"og:image\" content=\"https://other.test/cover.png\">\n"
              "<meta property=\"og:image:secure_url\" content=\"https://other.test/s.png\">\n"
              "<meta property=\"og:image:width\" content=\"1200\">\n"
              "<meta property=\"og:image:height\" content=\"630\">\n"
              "<meta property=\"og:image:alt\" content=\"A cover\">\n"
              "<link rel=\"stylesheet\" href=\"/x\" crossorigin media=\"print\">\n"
              "<script type=\"application/ld+json\">{\"@type\":\"Article\",\"name\":\"\\u003c/script\\u003e\\u0026\"}</script>");
}

TEST(RenderHead, CurrentPageLinksKeepTheirParameters) {
    App app;
    auto render = [&](std::vector<std::string> keep) {
        // The query repeats "page" and has a '+' in q, to show that repeated values are kept in
        // order, '+' passes through unchanged, and '&' is escaped as "&amp;" inside the attribute.
        return app.in_request("/posts", "sort=new&page=2&page=3&q=a+b", [&] {
            // An empty exact title renders no <title> tag, so each output holds only the canonical
            // link.
            head::merge(Head::make().exact_title("").canonical_current(keep));
            return head::render::html()->as_str();
        });
    };
    EXPECT_EQ(render({"page"}), "<link rel=\"canonical\" href=\"https://other.test/posts?page=2&amp;page=3\">");
    EXPECT_EQ(render({"q", "sort"}), "<link rel=\"canonical\" href=\"https://other.test/posts?q=a+b&amp;sort=new\">");
    // If no listed parameter is present, the URL has no '?' at all.
    EXPECT_EQ(render({"none"}), "<link rel=\"canonical\" href=\"https://other.test/posts\">");
    // Outside a request there is no current page; relative URLs use the application's URL.
    std::string outside = app.outside_request([] { return head::render::html()->as_str(); });
    EXPECT_EQ(outside, "<title>Journal</title>");
}

// `render_current` returns one string per tag, and each tag's data-inertia attribute, holding the
// element key, comes first; the title's key is "title".
TEST(RenderHead, InertiaTagsCarryTheirKeysFirst) {
    App app;
    auto tags = app.in_request("/", "", [] {
        head::merge(Head::make().title("Post").description("About").meta("og:image", "/cover.png"));
        return *head::render_current();
    });
    EXPECT_EQ(tags, (std::vector<std::string>{
                        "<title data-inertia=\"title\">Post \xC2\xB7 Journal</title>",
                        "<meta data-inertia=\"description\" name=\"description\" content=\"About\">",
                        "<meta data-inertia=\"og:title\" property=\"og:title\" content=\"Post \xC2\xB7 Journal\">",
                        "<meta data-inertia=\"og:description\" property=\"og:description\" content=\"About\">",
                        "<meta data-inertia=\"og:image:096b5cb805384188\" property=\"og:image\" content=\"https://other.test/cover.png\">",
                    }));
}

TEST(RenderHead, SchemaProblemsWarnOrFailInDebug) {
    halvern::trace::fakes::Capture capture;
    // A bare number is not a usable JSON-LD schema, so outside debug it is left out, the title
    // still renders, and one warning event is recorded under the "halvern::head" target.
    Head page = Head::make().exact_title("T").schema(halvern::json::Value(42));
    EXPECT_EQ(html_of(page), "<title>T</title>");
    auto events = capture.events("halvern::head");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message(), "a JSON-LD schema was left out of the head");

    App debug({}, true);
    auto failed = debug.in_request("/", "", [&] {
        head::merge(page);
        return head::render::html();
    });
    ASSERT_FALSE(failed);
    // In debug mode rendering returns an error whose cause chain contains a `SchemaProblem`,
    // instead of warning.
    EXPECT_NE(failed.error().find_cause<head::schema::SchemaProblem>(), nullptr);
}

TEST(RenderHead, MergingOutsideARequestPanics) {
    App app;
    // `merge` outside a request throws rather than returning an error; only a substring of the
    // message is checked, so extra text around it is allowed.
    try {
        app.outside_request([] { head::merge(Head::make()); });
        FAIL() << "merged outside a request";
    } catch (const std::exception& panic) {
        EXPECT_NE(std::string(panic.what()).find("`halvern::head::merge()` can only be used while the application handles a request"),
                  std::string::npos);
    }
}

TEST(MergeTags, DropsKeysAndTitlesTheFirstListHas) {
    const std::vector<std::string> first{"<title data-inertia=\"title\">A</title>", "<meta data-inertia=\"meta:x\" name=\"X\">"};
    const std::vector<std::string> second{"<title>B</title>", "<meta data-inertia=\"title\" name=\"t\">",
                                          "<meta data-inertia=\"meta:x\" name=\"X\">", "<link rel=\"icon\" href=\"/i\">",
                                          "<meta name=\"a\"> data-inertia=\"meta:x\""};
    // Tags in `second` are dropped when their data-inertia key already appears in `first`,
    // including a meta keyed "title" while `first` has a title, and a plain title tag is dropped
    // when `first` has one. The last tag keeps its key text after '>', outside the opening tag, so
    // it has no key and survives.
    EXPECT_EQ(head::render::merge_tags(first, second),
              (std::vector<std::string>{"<link rel=\"icon\" href=\"/i\">", "<meta name=\"a\"> data-inertia=\"meta:x\""}));
    EXPECT_EQ(head::render::tag_key("<meta data-inertia=\"meta:x\">"), "meta:x");
    // Only an attribute named exactly data-inertia counts, so "x-data-inertia" yields no key.
    EXPECT_EQ(head::render::tag_key("<meta x-data-inertia=\"a\">"), std::nullopt);
}

}  // namespace
