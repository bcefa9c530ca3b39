/*
 * Tests how `join_root` and `join_absolute` combine a site's base URL with a path or URL.
 */
#include <halvern/url.hpp>

#include <gtest/gtest.h>

namespace {

TEST(JoinRoot, TheHomePageIsTheBareRoot) {
    // The bare "/" gives the base alone, and a slash directly before a query is dropped.
    EXPECT_EQ(halvern::url::join_root("https://site.test", "/"), "https://site.test");
    EXPECT_EQ(halvern::url::join_root("https://site.test", "/?page=2"), "https://site.test?page=2");
    EXPECT_EQ(halvern::url::join_root("https://site.test", "/posts/7"), "https://site.test/posts/7");
    // A leading "//" is appended as path text, not taken as a host.
    EXPECT_EQ(halvern::url::join_root("https://site.test", "//x"), "https://site.test//x");
}

TEST(JoinAbsolute, KeepsAbsoluteUrlsAndJoinsTheRest) {
    struct Case {
        const char* url;
        const char* expected;
    };
    // Relative paths, queries and the empty string join the base. Scheme-relative, fragment-only
    // and scheme-qualified URLs, and "///a", stay as given.
    const Case cases[] = {
        {"/posts/7?x=1", "https://site.test/posts/7?x=1"},
        {"", "https://site.test"},
        {"///a", "///a"},
        {"/a/", "https://site.test/a/"},
        {"?q", "https://site.test?q"},
        {"https://other.test/x", "https://other.test/x"},
        {"//cdn.test/a.png", "//cdn.test/a.png"},
        {"#top", "#top"},
        {"mailto:a@b", "mailto:a@b"},
        {"tel:1", "tel:1"},
        {"sms:1", "sms:1"},
        {"ftp://x", "ftp://x"},
    };
    for (const Case& c : cases) EXPECT_EQ(halvern::url::join_absolute("https://site.test", c.url), c.expected) << c.url;
}

}  // namespace
