/*
 * Checks how redirects are followed: splitting a URL into its origin, Host header and path,
 * choosing whether a status and Location lead to another hop, and applying that hop to the
 * request. `target_of` feeds both `next_of`, which picks the next URL, and `follow`, which
 * rewrites the `Hop` in place using that same target and status. A hop's method, body and
 * credentials change according to the status and according to whether the origin stays the same.
 */
#include "http/client/redirect.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace redirect = halvern::http::client::redirect;

// The origin always carries the port, with 80 or 443 filled in by default. The Host header leaves
// out a default port but keeps 8443. An IPv6 host keeps its brackets only in the Host header, and
// both IP forms set `host_is_ip`.
TEST(RedirectTarget, SplitsAUrlIntoWhereItGoes) {
    struct Case {
        std::string url;
        std::string origin;
        std::string host_header;
        std::string path_and_query;
        bool host_is_ip;
    };
    const Case cases[] = {
        {"http://h.test/a?b=1", "http://h.test:80", "h.test", "/a?b=1", false},
        {"https://h.test:443", "https://h.test:443", "h.test", "/", false},
        {"https://h.test:8443/x", "https://h.test:8443", "h.test:8443", "/x", false},
        {"http://[::1]:8080/", "http://::1:8080", "[::1]:8080", "/", true},
        {"http://127.0.0.1/p", "http://127.0.0.1:80", "127.0.0.1", "/p", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto target = redirect::target_of(c.url);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->origin, c.origin);
        EXPECT_EQ(target->host_header, c.host_header);
        EXPECT_EQ(target->path_and_query, c.path_and_query);
        EXPECT_EQ(target->host_is_ip, c.host_is_ip);
    }
    // A relative URL has no scheme or host, so there is nothing to split.
    EXPECT_FALSE(redirect::target_of("/relative"));
}

// Relative Locations resolve against the current path: from /a/b, "c?d=1" gives /a/c?d=1, and
// "//o/y" keeps http. No hop is made for an https to http downgrade, a missing Location, zero
// allowed redirects, 300, 304, non-3xx statuses or an unparseable Location.
TEST(Redirect, FollowsOnlyTheRedirectsItMay) {
    struct Case {
        std::string from;
        unsigned status;
        std::optional<std::string> location;
        std::size_t max_redirects;
        std::optional<std::string> next;
    };
    const Case cases[] = {
        {"http://h/a", 302, "/b", 10, "http://h/b"},
        {"http://h/a/b", 301, "c?d=1", 10, "http://h/a/c?d=1"},
        {"http://h/a", 303, "https://o/x", 10, "https://o/x"},
        {"http://h/a", 307, "//o/y", 10, "http://o/y"},
        {"https://h/a", 308, "/b", 10, "https://h/b"},
        // The response is the answer.
        {"https://h/a", 302, "http://h/b", 10, std::nullopt},
        {"http://h/a", 302, std::nullopt, 10, std::nullopt},
        {"http://h/a", 302, "/b", 0, std::nullopt},
        {"http://h/a", 304, "/b", 10, std::nullopt},
        {"http://h/a", 300, "/b", 10, std::nullopt},
        {"http://h/a", 200, "/b", 10, std::nullopt},
        {"http://h/a", 302, "http://[bad/", 10, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " " + std::to_string(c.status));
        // A hop holds the method, URL, headers and body. These cases only check the next URL, so
        // headers and body start empty.
        redirect::Hop hop{"GET", c.from, {}, ""};
        // Every `from` here is absolute, so `target_of` always succeeds and it is fine to
        // dereference it.
        auto next = redirect::next_of(hop, *redirect::target_of(c.from), c.status, c.location, c.max_redirects);
        EXPECT_EQ(next ? std::optional<std::string>(next->url) : std::nullopt, c.next);
    }
}

// A 303 turns every method except HEAD into GET. A 301 or 302 turns POST into GET but keeps PUT. A
// 307 or 308 keeps the method. When the method changes, the body and its content headers go too.
// Credentials are dropped when the host, the port or the scheme differs; "h:80" counts as the same
// origin as "h".
TEST(Redirect, ChangesMethodBodyAndCredentialsAsTheHopSays) {
    struct Case {
        std::string method;
        unsigned status;
        std::string to;
        std::string method_after;
        bool keeps_body;
        bool keeps_credentials;
    };
    const Case cases[] = {
        {"POST", 303, "http://h/b", "GET", false, true},
        {"PUT", 303, "http://h/b", "GET", false, true},
        {"HEAD", 303, "http://h/b", "HEAD", true, true},
        {"POST", 302, "http://h/b", "GET", false, true},
        {"POST", 301, "http://h/b", "GET", false, true},
        {"PUT", 302, "http://h/b", "PUT", true, true},
        {"POST", 307, "http://h/b", "POST", true, true},
        {"POST", 308, "http://h:80/b", "POST", true, true},
        {"POST", 307, "http://o/b", "POST", true, false},
        {"POST", 307, "http://h:81/b", "POST", true, false},
        {"POST", 307, "https://h/b", "POST", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + std::to_string(c.status) + " " + c.to);
        redirect::Hop hop{c.method, "http://h/a", {}, "payload"};
        for (const char* name : {"authorization", "cookie", "proxy-authorization", "content-type", "content-length"}) {
            hop.headers.insert(name, "v");
        }
        hop.headers.insert("x-kept", "v");
        auto next = redirect::next_of(hop, *redirect::target_of(hop.url), c.status, c.to, 10);
        ASSERT_TRUE(next);
        // `follow` rewrites `hop` in place, using the target of the URL being left, the status and
        // the chosen next step.
        redirect::follow(hop, *redirect::target_of(hop.url), c.status, std::move(*next));
        EXPECT_EQ(hop.url, c.to);
        EXPECT_EQ(hop.method, c.method_after);
        EXPECT_EQ(hop.body.empty(), !c.keeps_body);
        EXPECT_EQ(hop.headers.contains("content-type"), c.keeps_body);
        EXPECT_EQ(hop.headers.contains("content-length"), c.keeps_body);
        for (const char* name : {"authorization", "cookie", "proxy-authorization"}) {
            EXPECT_EQ(hop.headers.contains(name), c.keeps_credentials) << name;
        }
        // Headers that are neither content nor credentials survive every hop.
        EXPECT_TRUE(hop.headers.contains("x-kept"));
    }
}

}  // namespace
