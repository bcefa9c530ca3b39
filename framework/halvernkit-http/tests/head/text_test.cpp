#include <halvern/head/text.hpp>
#include <halvern/head/title.hpp>

#include <gtest/gtest.h>

namespace {

namespace head = halvern::head;

TEST(HeadText, WritesAttributesAndScriptJsonSafely) {
    std::string out = "<meta";
    head::write_attribute(out, "content", "Tom & \"Jerry\"");
    EXPECT_EQ(out, "<meta content=\"Tom &amp; &quot;Jerry&quot;\"");
    std::string json;
    head::escape_json_for_script(R"({"name":"</script><script>alert(1)</script>","a":"b&c"})", json);
    EXPECT_EQ(json, R"({"name":"\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e","a":"b\u0026c"})");
    EXPECT_EQ(json.find("</script"), std::string::npos);
}

TEST(HeadText, TestsKeysAndOpenGraphProperties) {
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
    const std::pair<std::string_view, bool> properties[] = {
        {"og:title", true}, {"product:price", true}, {"fb:app_id", true}, {"twitter:card", false},
        {"OG:title", false}, {"og", false},
    };
    for (const auto& [property, open_graph] : properties) {
        SCOPED_TRACE(property);
        EXPECT_EQ(head::element::is_open_graph_property(property), open_graph);
    }
}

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
    const std::vector<std::string> rendered_title{"  <title\tx>T</title>"};
    EXPECT_EQ(head::merge_ssr_head(no_title, rendered_title),
              "<meta charset=\"utf-8\">\n  <title\tx>T</title>");
}

TEST(ComposeTitle, FollowsItsState) {
    const head::TitleTemplate own{"Studio: ", ""};
    const head::TitleTemplate defaults{"", " | Journal"};
    struct Case {
        std::string name;
        head::Title title;
        std::optional<head::TitleTemplate> own;
        std::optional<std::string> default_title;
        std::optional<head::TitleTemplate> default_template;
        std::string expected;
    };
    const Case cases[] = {
        {"unset", std::monostate{}, std::nullopt, std::nullopt, std::nullopt, "Journal"},
        {"unset with a default", std::monostate{}, std::nullopt, "Home", defaults, "Home"},
        {"plain", head::PlainTitle{"Exactly"}, own, std::nullopt, defaults, "Exactly"},
        {"page without templates", head::PageTitle{"Sign in"}, std::nullopt, std::nullopt, std::nullopt,
         "Sign in \xC2\xB7 Journal"},
        {"page with its own", head::PageTitle{"Posts"}, own, std::nullopt, defaults, "Studio: Posts"},
        {"page with the default", head::PageTitle{"Posts"}, std::nullopt, std::nullopt, defaults, "Posts | Journal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(head::compose_title(c.title, c.own, c.default_title, c.default_template, "Journal"), c.expected);
    }
}

TEST(MergeMetadata, ThePageReplacesDefaultsOnce) {
    const std::vector<head::Meta> defaults{{"description", "A journal"}, {"robots", "index"}};
    const std::vector<head::Meta> page{{"description", "One post"}, {"author", "Ann"}};
    EXPECT_EQ(head::merge_metadata(defaults, page),
              (std::vector<head::Meta>{{"robots", "index"}, {"description", "One post"}, {"author", "Ann"}}));
}

}  // namespace
