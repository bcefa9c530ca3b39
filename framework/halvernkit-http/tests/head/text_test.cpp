/*
 * Covers the text helpers behind head rendering: attribute writing with HTML escaping, JSON
 * escaping for script bodies, the byte class allowed in keys, Open Graph property detection,
 * merging a server head with an SSR-rendered one, title composition, and how `resolve` replaces
 * defaults. Each test calls the free functions directly with literal inputs and compares exact
 * strings or key lists.
 */
#include <halvern/head/text.hpp>
#include <halvern/head/element.hpp>
#include <halvern/head/resolve.hpp>
#include <halvern/head/title.hpp>

#include <gtest/gtest.h>

namespace {

namespace head = halvern::head;

TEST(HeadText, WritesAttributesAndScriptJsonSafely) {
    std::string out = "<meta";
    // `write_attribute` appends a space, the name and a double-quoted value with '&' and '"'
    // escaped to the existing string.
    head::write_attribute(out, "content", "Tom & \"Jerry\"");
    EXPECT_EQ(out, "<meta content=\"Tom &amp; &quot;Jerry&quot;\"");
    std::string json;
    head::escape_json_for_script(R"({"name":"</script><script>alert(1)</script>","a":"b&c"})", json);
    EXPECT_EQ(json, R"({"name":"\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e","a":"b\u0026c"})");
    EXPECT_EQ(json.find("</script"), std::string::npos);
}

TEST(HeadText, TestsKeysAndOpenGraphProperties) {
    // An empty key is rejected first because the byte loop alone would accept it. Each byte is
    // widened to unsigned so bytes above 0x7F are tested as values, not as negative chars.
    auto is_key = [](std::string_view key) {
        if (key.empty()) return false;
        for (char c : key) {
            if (!head::is_head_key_byte(static_cast<unsigned char>(c))) return false;
        }
        return true;
    };
    EXPECT_TRUE(is_key("og:image"));
    EXPECT_TRUE(is_key("twitter_card-2"));
    EXPECT_FALSE(is_key("OG:IMAGE"));
    EXPECT_FALSE(is_key("og.image"));
    EXPECT_FALSE(is_key("og image"));
    EXPECT_FALSE(is_key("\xC3\xA9"));
    // Lowercase namespaces such as "og:", "product:" and "fb:" count as Open Graph properties.
    // "twitter:", an uppercase "OG:" and a bare "og" with no colon do not.
    const std::pair<std::string_view, bool> properties[] = {
        {"og:title", true}, {"product:price", true}, {"fb:app_id", true}, {"twitter:card", false},
        {"OG:title", false}, {"og", false},
    };
    for (const auto& [property, open_graph] : properties) {
        SCOPED_TRACE(property);
        EXPECT_EQ(head::element::is_open_graph_property(property), open_graph);
    }
}

// Server lines always stay. A rendered line is dropped if its data-inertia key is one the server
// has, or if it is a title while the server has a title, matched case-insensitively ("<TITLE>").
// "<titlebar>" is not treated as a title, so it is kept. Output is the server lines then the
// surviving rendered lines, joined by newlines with none at the end.
TEST(MergeSsrHead, KeepsRenderedLinesTheServerDoesntHave) {
    const std::vector<std::string> server{R"(<meta data-inertia="description" name="description" content="a">)",
                                          "<TITLE>Server</TITLE>"};
    const std::vector<std::string> rendered{R"(<meta data-inertia="description" name="description" content="b">)",
                                            "<title>Rendered</title>", "<titlebar>kept</titlebar>",
                                            R"(<link rel="icon" href="/i.png">)"};
    EXPECT_EQ(head::merge_ssr_head(server, rendered),
              R"(<meta data-inertia="description" name="description" content="a">)"
              "\n<TITLE>Server</TITLE>\n<titlebar>kept</titlebar>\n"
              R"(<link rel="icon" href="/i.png">)");
    const std::vector<std::string> no_title{"<meta charset=\"utf-8\">"};
    // When the server has no title, the rendered title is kept verbatim, leading spaces and
    // tab-separated attribute included.
    const std::vector<std::string> rendered_title{"  <title\tx>T</title>"};
    EXPECT_EQ(head::merge_ssr_head(no_title, rendered_title),
              "<meta charset=\"utf-8\">\n  <title\tx>T</title>");
}

// An exact title is used as is. A plain title uses its own template over the default, and with
// neither gets a separator and the app name. An unset title falls back to the default title
// untemplated ("Home", not "Home | Journal"), or else to the app name.
TEST(ComposeTitle, FollowsItsState) {
    const head::TitleTemplate own{"Studio: ", ""};
    const head::TitleTemplate defaults{"", " | Journal"};
    struct Case {
        std::string name;
        std::optional<head::Title> title;
        std::optional<head::TitleTemplate> own;
        std::optional<std::string> default_title;
        std::optional<head::TitleTemplate> default_template;
        std::string expected;
    };
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Journal"},
        {"unset with a default", std::nullopt, std::nullopt, "Home", defaults, "Home"},
        {"exact", head::Exact{"Exactly"}, own, std::nullopt, defaults, "Exactly"},
        {"plain without templates", head::Plain{"Sign in"}, std::nullopt, std::nullopt, std::nullopt,
         "Sign in \xC2\xB7 Journal"},
        {"plain with its own", head::Plain{"Posts"}, own, std::nullopt, defaults, "Studio: Posts"},
        {"plain with the default", head::Plain{"Posts"}, std::nullopt, std::nullopt, defaults, "Posts | Journal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(head::compose_title(c.title, c.own, c.default_title, c.default_template, "Journal"), c.expected);
    }
}

// The page's description replaces the default one at index 0, the default robots stays second, and
// the page's new author meta is appended last.
TEST(ResolveHead, ThePageReplacesADefaultInItsPosition) {
    head::config::HeadConfig config;
    config.defaults = head::Head::make().description("A journal").meta("robots", "index");
    head::HeadState state;
    state.head = head::Head::make().description("One post").meta("author", "Ann");
    head::Resolved resolved = head::resolve(state, config, "Journal");
    std::vector<std::string> keys;
    for (const auto& entry : resolved.elements) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"description", "robots", "author"}));
    EXPECT_EQ(resolved.elements[0].second.as<head::element::Meta>()->content, "One post");
}

}  // namespace
