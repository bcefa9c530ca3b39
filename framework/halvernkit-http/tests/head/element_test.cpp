/*
 * Checks head elements and the Head builder through what they expose: each element's dedup key and
 * ordering class, how media queries and meta names change keys and element types, which kind and
 * name strings are accepted, and how merging builders replaces entries that share a key. Small
 * helpers build meta and link elements so each table row stays on one line. Keys for repeatable or
 * unrecognised entries embed `key_hash` of a value, so most expectations call the same function
 * rather than spell out the hash.
 */
#include <halvern/head/element.hpp>
#include <halvern/head/head.hpp>

#include <gtest/gtest.h>

namespace {

namespace head = halvern::head;
using head::element::Element;
using head::element::Link;
using head::element::Meta;
using head::element::Url;

// Meta elements go through `Element::from_meta`, which can yield a more specific type for some
// names, such as `OpenGraphMedia` for "og:image" or `TwitterImage` for "twitter:image", as the
// tests below rely on.
Element meta(std::string name, std::string content) { return Element::from_meta(Meta::make(std::move(name), std::move(content))); }
// Link attributes are name/optional-value pairs; a `nullopt` value renders as a bare attribute, as
// the stylesheet golden in the render tests shows.
Element link(std::string rel, std::string href, std::vector<std::pair<std::string, std::optional<std::string>>> attributes = {}) {
    return Element(Link{Url{std::move(href)}, std::move(rel), std::move(attributes)});
}

TEST(HeadElement, KeysAndOrderingClasses) {
    using head::element::key_hash;
    struct Case {
        Element element;
        std::string key;
        int order;
    };
    // Single-instance names key by name alone, while repeatable ones (og media, feeds, preloads,
    // stylesheets) add a hash of the URL so several can coexist. An alternate with hreflang keys
    // by the lowercased language ("de-CH" gives "alternate:de-ch"). Unrecognised meta names,
    // including case variants like "Description" and link names like "canonical", fall back to
    // "meta:" plus a hash of the name. An unknown link hashes "rel href" joined by a space. Equal
    // order values (7, 12, 13) place siblings in the same rendering group.
    const Case cases[] = {
        {meta("description", "d"), "description", 0},
        {link("canonical", "/x"), "canonical", 1},
        {meta("robots", "index"), "robots", 2},
        {meta("og:title", "t"), "og:title", 3},
        {meta("og:image", "/cover.png"), "og:image:096b5cb805384188", 4},
        {meta("og:video", "/v.mp4"), "og:video:" + key_hash("/v.mp4"), 5},
        {meta("og:audio", "/a.mp3"), "og:audio:" + key_hash("/a.mp3"), 6},
        {meta("twitter:card", "summary"), "twitter:card", 7},
        {meta("twitter:image", "/t.png"), "twitter:image", 7},
        {link("next", "/2"), "next", 8},
        {link("alternate", "/de", {{"hreflang", "de-CH"}}), "alternate:de-ch", 9},
        {link("alternate", "/feed.xml"), "feed:" + key_hash("/feed.xml"), 10},
        {link("preload", "/f.woff2"), "preload:" + key_hash("/f.woff2"), 11},
        {meta("Description", "x"), "meta:" + key_hash("Description"), 12},
        {meta("canonical", "x"), "meta:" + key_hash("canonical"), 12},
        {link("stylesheet", "/a.css"), "stylesheet:" + key_hash("/a.css"), 13},
        {link("manifest", "/m.json"), "manifest", 13},
        {link("Icon", "/i.png"), "link:" + key_hash("Icon /i.png"), 13},
        {Element(head::element::Schema{std::string("{}")}), "schema:" + key_hash("{}"), 14},
    };
    // The key is streamed on order failures so the failing row can be identified.
    for (const Case& c : cases) {
        EXPECT_EQ(c.element.key(), c.key);
        EXPECT_EQ(c.element.order(), c.order) << c.key;
    }
}

// Two theme-color metas with different media queries get different keys because the key hashes the
// query text, so a dark and a light variant can both render.
TEST(HeadElement, MediaQueriesKeepApartAndMetasBecomeMedia) {
    Meta dark = Meta::make("theme-color", "#000");
    dark.media = head::element::MediaQuery::dark();
    Meta light = Meta::make("theme-color", "#fff");
    light.media = head::element::MediaQuery::light();
    EXPECT_NE(Element::from_meta(dark).key(), Element::from_meta(light).key());
    EXPECT_EQ(Element::from_meta(dark).key(), "theme-color:" + head::element::key_hash("(prefers-color-scheme: dark)"));
    EXPECT_NE(meta("og:image", "/cover.png").as<head::element::OpenGraphMedia>(), nullptr);
    // The `property` flag is set for Open Graph namespaces like "article:" and left unset for
    // "twitter:" names, which render with `name=` instead.
    EXPECT_TRUE(Meta::make("article:author", "a").property);
    EXPECT_FALSE(Meta::make("twitter:card", "a").property);
}

TEST(HeadElement, NamesAndKinds) {
    // A known kind matches either alone or followed by a ':' suffix ("canonical:x", "schema:1"); a
    // longer word such as "titles" or a non-kind prefix such as "og:title" does not match.
    for (const char* known : {"title", "canonical:x", "meta", "schema:1", "feed"}) EXPECT_TRUE(head::element::is_known_kind(known));
    for (const char* other : {"titles", "og:title", ""}) EXPECT_FALSE(head::element::is_known_kind(other));
    for (const char* simple : {"a-b_c:9"}) EXPECT_TRUE(head::element::is_simple_name(simple));
    // Simple names reject empty strings, uppercase letters, spaces and dots; lowercase letters,
    // digits, '-', '_' and ':' pass.
    for (const char* not_simple : {"", "A", "a b", "a.b"}) EXPECT_FALSE(head::element::is_simple_name(not_simple));
}

// A later builder's entry replaces an earlier one with the same key at the earlier position: "two"
// stays at index 0 and "/2.png" at index 1. The title is held apart from elements, which is why
// only two elements remain.
TEST(HeadBuilder, MergesByKeyInTheFirstPosition) {
    head::Head merged = head::Head::make()
                            .title("A")
                            .description("one")
                            .meta("twitter:image", "/1.png")
                            .merge(head::Head::make().description("two").meta("twitter:image", "/2.png"));
    ASSERT_EQ(merged.elements().size(), 2u);
    EXPECT_EQ(merged.elements()[0].second.as<Meta>()->content, "two");
    EXPECT_EQ(merged.elements()[1].second.as<head::element::TwitterImage>()->url, "/2.png");
    EXPECT_EQ(merged.title_value(), (std::optional<head::Title>(head::Plain{"A"})));
    // Merging a builder without a title keeps "A", while one with an exact title replaces it.
    EXPECT_EQ(merged.merge(head::Head::make().exact_title("B")).title_value(), (std::optional<head::Title>(head::Exact{"B"})));
    // Two og:image entries with different URLs hash to different keys, so both are kept.
    EXPECT_EQ(head::Head::make().meta("og:image", "/a.png").meta("og:image", "/b.png").elements().size(), 2u);
}

}  // namespace
