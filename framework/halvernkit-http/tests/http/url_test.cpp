/*
 * Checks that `host_of` returns the bare host from full URLs, scheme-less text and host:port
 * origins, dropping the port, path, query, fragment and IPv6 brackets, and returns empty for empty
 * input.
 */
#include <halvern/http/url.hpp>

#include <gtest/gtest.h>

namespace {

TEST(HostOf, TakesTheHostOfUrlsAndOrigins) {
    struct Case {
        std::string_view text, host;
    };
    const Case cases[] = {
        {"https://site.test:8443/posts?x#y", "site.test"},
        {"http://[::1]:8000/", "::1"},
        {"site.test/posts", "site.test"},
        {"https://site.test?x", "site.test"},
        {"https://site.test#top", "site.test"},
        {"localhost:8000", "localhost"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(halvern::http::url::host_of(c.text), c.host);
    }
}

}  // namespace
