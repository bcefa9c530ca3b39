/*
 * Unit tests for the request-side types, each test building its values directly with no shared
 * setup. The first groups check how `root_url` picks a scheme and host from forwarded headers, the
 * Host line or the target, and what `Uri::parse` accepts or refuses. The next groups check
 * `HeaderMap` lookup and name lowering. The rest check copy and move behaviour of `Request`,
 * `Response` and `Extensions`: a change made on either side of a copy stays on that side, and a
 * moved-from value is still usable.
 */
#include <halvern/http/middleware/proxies.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/extensions.hpp>
#include <halvern/http/response.hpp>
#include <halvern/str/ascii.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace request = halvern::http::request;
using halvern::http::headers::HeaderMap;
using halvern::http::uri::Uri;

// One `root_url` case. `name` labels the trace, `headers` are appended in this order so repeated
// names keep their order, `target` is parsed as the request URI, and `root` is the exact expected
// result.
struct RootCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string target;
    std::string root;
};

TEST(RootUrl, FollowsForwardedHostAndSchemeRules) {
    const RootCase cases[] = {
        {"forwarded https wins", {{"x-forwarded-proto", "HTTPS, http"}, {"host", "example.com:8080"}}, "/", "https://example.com:8080"},
        {"forwarded ftp ignored", {{"x-forwarded-proto", "ftp"}, {"host", "example.com"}}, "/", "http://example.com"},
        {"host with space refused", {{"host", "bad host"}}, "/", "http://localhost"},
        {"host refused, uri authority used", {{"host", "bad host"}}, "http://site.test:81/a", "http://site.test:81"},
        {"uri scheme lowered", {}, "HTTPS://site.test/a", "https://site.test"},
        {"ipv6 six digit port refused", {{"x-forwarded-host", "[::1]:800000"}, {"host", "h"}}, "/", "http://h"},
        {"ipv6 port accepted", {{"x-forwarded-host", "[::1]:8000"}, {"host", "h"}}, "/", "http://[::1]:8000"},
        {"first forwarded host", {{"x-forwarded-host", " a.test , b.test"}}, "/", "http://a.test"},
        {"empty port refused", {{"host", "h:"}}, "/", "http://localhost"},
        {"user info refused", {{"host", "u@h"}}, "/", "http://localhost"},
    };
    // Each case starts from an empty map, so no header carries over from an earlier case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderMap headers;
        for (const auto& [name, value] : c.headers) headers.append(name, value);
        // The assertion stops the case before dereferencing an empty optional if a target were
        // ever refused.
        auto uri = Uri::parse(c.target);
        ASSERT_TRUE(uri.has_value());
        EXPECT_EQ(request::root_url(headers, *uri), c.root);
    }
}

// In origin form a leading "//" stays part of the path and gives no authority. The absolute form
// drops the "user@" part from the authority and reports "/" as the path when none is written.
TEST(Uri, SplitsOriginAndAbsoluteForms) {
    auto origin = Uri::parse("/posts/?page=2");
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->path(), "/posts/");
    EXPECT_EQ(origin->query(), "page=2");
    EXPECT_FALSE(origin->authority());

    auto absolute = Uri::parse("http://user@site.test:81");
    ASSERT_TRUE(absolute);
    EXPECT_EQ(absolute->scheme(), "http");
    EXPECT_EQ(absolute->authority(), "site.test:81");
    EXPECT_EQ(absolute->path(), "/");
    EXPECT_EQ(absolute->path_and_query(), "/");

    // The path is "//x/y" and not host "x" with path "/y", because origin form never carries an
    // authority.
    EXPECT_EQ(Uri::parse("//x/y")->path(), "//x/y");
    EXPECT_FALSE(Uri::parse("//x/y")->authority());
    // A raw space is refused anywhere in the target.
    EXPECT_FALSE(Uri::parse("/a b"));
    // A trailing '?' gives an empty query, which is not the same as no query (compare "/" in the
    // next test).
    EXPECT_EQ(Uri::parse("/a?")->query(), "");
    EXPECT_EQ(Uri::parse("*")->path(), "*");
}

// The path ends at the first '?', and any later '?' belongs to the query. Percent escapes are
// checked but not decoded, so "%41" stays as written.
TEST(Uri, SplitsOriginFormsAtTheFirstQuestionMark) {
    struct Case {
        const char* target;
        const char* path;
        // `std::nullopt` means the target had no '?' at all, and "" means a '?' with nothing after
        // it.
        std::optional<std::string_view> query;
    };
    const Case cases[] = {
        {"/", "/", std::nullopt},
        {"/a?b?c", "/a", "b?c"},
        {"/a/b?x=/?:@", "/a/b", "x=/?:@"},
        {"/?", "/", ""},
        {"/%41%2f?q=%7E", "/%41%2f", "q=%7E"},
        {"/a:b@c!$&'()*+,;=~-._", "/a:b@c!$&'()*+,;=~-._", std::nullopt},
        {"//x?y", "//x", "y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto uri = Uri::parse(c.target);
        ASSERT_TRUE(uri);
        EXPECT_EQ(uri->path(), c.path);
        EXPECT_EQ(uri->query(), c.query);
        EXPECT_FALSE(uri->scheme());
        EXPECT_FALSE(uri->authority());
    }
    // Each of these is refused: an escape cut short, non-hex digits after '%', characters outside
    // the allowed set (quote, <, ^, {), DEL, a byte at or above 0x80, and a space in the query.
    for (const char* target : {"/%4", "/a%zz", "/a?%4", "/a\"", "/a<", "/a^", "/a\x7f", "/a\x80", "/a?b c", "/a{"}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(Uri::parse(target));
    }
}

// Each of these is refused: a relative target, a scheme other than http(s), "http:" without
// "//host", an empty authority, a port that isn't all digits, the authority form "host:443", and
// any fragment.
TEST(Uri, RefusesWhatNoRequestTargetIs) {
    for (const char* target : {"up", "ftp://h/x", "http:/x", "http://", "http://a:20.03/x", "host:443", "/a#f",
                               "http://h/a#f"}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(Uri::parse(target));
    }
}

// `get` returns the first matching value, and `get_all` returns every match in insertion order.
// `set` overwrites the first match in place with the lowered name, removes the later matches (so
// size drops from 3 to 2), and `remove` returns how many lines it removed.
TEST(HeaderMap, ComparesNamesWithoutCaseAndSetsInPlace) {
    HeaderMap headers;
    headers.append("Accept", "a");
    headers.append("X-One", "1");
    headers.append("accept", "b");
    EXPECT_EQ(headers.get("ACCEPT"), "a");
    EXPECT_EQ(headers.get_all("accept"), (std::vector<std::string_view>{"a", "b"}));
    headers.set("ACCEPT", "c");
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers.begin()->name, "accept");
    EXPECT_EQ(headers.begin()->value, "c");
    EXPECT_EQ(headers.remove("x-one"), 1u);
    EXPECT_FALSE(headers.contains("x-one"));
}

// A name read from the map itself stays whole while the lines move to make room for it.
TEST(HeaderMap, AppendsANameTakenFromItsOwnLines) {
    // The loop runs for i = 1..39, so the map ends with 40 lines that all share the one name.
    // Growing from 1 to 40 lines makes the storage move at least once while the argument still
    // refers into it.
    HeaderMap headers;
    headers.append("X-A-Name-Longer-Than-Short-Strings", "0");
    for (int i = 1; i < 40; ++i) headers.append(headers.begin()->name, std::to_string(i));
    ASSERT_EQ(headers.size(), 40u);
    EXPECT_EQ(headers.get_all("x-a-name-longer-than-short-strings").size(), 40u);
    EXPECT_EQ(std::prev(headers.end())->value, "39");
}

// Names are lowered several bytes at a time: every byte value, at every place in names of each
// length up to three words, comes out as lowering it alone gives.
TEST(HeaderMap, LowersEveryByteOfANameAsOneAtATimeWould) {
    // Sizes 0 to 24 cover names of up to three 8-byte words. The byte at position i is (first +
    // 37·i) % 256, so as `first` runs over 0..255, every position sees each of the 256 byte values
    // exactly once. Worked example: first = 250 and i = 1 gives 287 % 256 = 31.
    for (std::size_t size = 0; size <= 24; ++size) {
        for (int first = 0; first < 256; ++first) {
            std::string name(size, '\0');
            for (std::size_t i = 0; i < size; ++i) name[i] = static_cast<char>((first + 37 * i) % 256);
            HeaderMap headers;
            headers.append(name, "v");
            // The byte-at-a-time `ascii::lower` is the reference. The streamed text names the size
            // and first byte of any name that differs.
            ASSERT_EQ(headers.begin()->name, halvern::str::ascii::lower(name)) << "size " << size << " first " << first;
        }
    }
}

TEST(Request, IpPrefersTheTrustedClientThenThePeer) {
    request::Request r;
    EXPECT_EQ(r.ip().to_string(), "0.0.0.0");
    r.set_peer(request::SocketAddress{boost::asio::ip::make_address("10.0.0.2"), 5000});
    EXPECT_EQ(r.ip().to_string(), "10.0.0.2");
    r.extensions().insert(halvern::http::middleware::proxies::TrustedClient{boost::asio::ip::make_address("1.2.3.4")});
    EXPECT_EQ(r.ip().to_string(), "1.2.3.4");
}

// An extension type keyed by its type. `value` shows which instance a request or response sees.
struct Marker {
    int value = 0;
};

// A head copy shares the head until either side changes it: a change on one side never shows on
// the other, whichever side makes it, and the copy carries no body.
TEST(Request, HeadCopyKeepsTheHeadAsItWasWhicheverSideChanges) {
    HeaderMap headers;
    headers.append("accept", "application/json");
    request::Request original("GET", *Uri::parse("/posts?page=2"), std::move(headers), std::string("body"));
    original.extensions().insert(Marker{1});

    // The head copy is taken before any change, so it must keep GET, the JSON accept value and
    // Marker 1, whatever the original does afterwards.
    request::Request head = original.copy_head();
    original.set_method("POST");
    original.headers().set("accept", "text/html");
    original.extensions().insert(Marker{2});
    EXPECT_EQ(head.method(), "GET");
    EXPECT_EQ(head.headers().get("accept"), "application/json");
    EXPECT_EQ(head.extensions().get<Marker>()->value, 1);
    EXPECT_EQ(head.uri().path_and_query(), "/posts?page=2");
    // The copy's body is empty while the original keeps "body".
    EXPECT_EQ(*head.body().bytes(), "");
    EXPECT_EQ(*original.body().bytes(), "body");

    // A second copy is taken after the changes, so it starts from POST and Marker 2. Changing it
    // must leave the original alone.
    request::Request second = original.copy_head();
    second.extensions().get_mut<Marker>()->value = 3;
    second.set_uri(*Uri::parse("/other"));
    EXPECT_EQ(original.extensions().get<Marker>()->value, 2);
    // `path()` excludes the query, so the original still reads "/posts" after the copy's URI
    // changed.
    EXPECT_EQ(original.path(), "/posts");
    EXPECT_EQ(second.method(), "POST");
}

// A moved-from request reads as a default one and can be filled again.
TEST(Request, MovedFromReadsAsDefault) {
    // After the move, the source reads as freshly constructed: method GET, no extensions, an empty
    // input map. Its headers are its own, so appending to them does not reach `taken`.
    request::Request original("DELETE", *Uri::parse("/posts/1"));
    original.extensions().insert(Marker{1});
    request::Request taken = std::move(original);
    EXPECT_EQ(taken.method(), "DELETE");
    EXPECT_EQ(original.method(), "GET");  // NOLINT(bugprone-use-after-move): the state being tested
    EXPECT_EQ(original.extensions().get<Marker>(), nullptr);
    EXPECT_TRUE(original.input_map().empty());
    original.headers().append("x-one", "1");
    EXPECT_EQ(original.headers().get("x-one"), "1");
    EXPECT_FALSE(taken.headers().contains("x-one"));
}

// A response is a value: a copy is its own, whichever side changes afterwards. A moved-from
// response keeps its status and has nothing else.
TEST(Response, CopiesAreIndependentAndMovedFromKeepsTheStatus) {
    using halvern::http::response::Response;
    // `with_body` sets the status, the content-type header and the body together.
    Response original = Response::with_body(404, "application/json", "{}");
    original.extensions().insert(Marker{1});
    original.set_on_sent([](bool) {});

    Response copy = original;
    original.set_header("x-one", "1");
    original.set_body("changed");
    original.extensions().get_mut<Marker>()->value = 2;
    EXPECT_EQ(copy.status(), 404);
    EXPECT_EQ(copy.headers().get("content-type"), "application/json");
    EXPECT_FALSE(copy.headers().contains("x-one"));
    EXPECT_EQ(copy.body(), "{}");
    EXPECT_EQ(copy.extensions().get<Marker>()->value, 1);
    // The `on_sent` callback is set before the copy, so the copy carries one too.
    EXPECT_TRUE(copy.take_on_sent());

    // The moved-from response keeps 404 but loses its body, headers and callback, and it still
    // accepts a new body.
    Response taken = std::move(original);
    EXPECT_EQ(taken.body(), "changed");
    EXPECT_EQ(original.status(), 404);  // NOLINT(bugprone-use-after-move): the state being tested
    EXPECT_EQ(original.body(), "");
    EXPECT_TRUE(original.headers().empty());
    EXPECT_FALSE(original.take_on_sent());
    original.set_body("again");
    EXPECT_EQ(original.body(), "again");
}

using halvern::http::extensions::Extensions;

// Each N is a distinct type, so `Extensions`, which is keyed by type, holds `ExtSlot<1>`, `<2>`
// and `<3>` as separate entries.
template <int N>
struct ExtSlot {
    int value = 0;
};

// A snapshot of the three slots: `std::nullopt` where the entry is absent. The defaulted `==` lets
// `EXPECT_EQ` compare whole snapshots.
struct ExtSeen {
    std::optional<int> one, two, three;
    friend bool operator==(const ExtSeen&, const ExtSeen&) = default;
};

ExtSeen ext_seen(const Extensions& extensions) {
    // `get` yields a null pointer for a missing entry, which the lambda turns into `std::nullopt`.
    auto read = [](const auto* slot) { return slot ? std::optional<int>(slot->value) : std::nullopt; };
    return {read(extensions.get<ExtSlot<1>>()), read(extensions.get<ExtSlot<2>>()), read(extensions.get<ExtSlot<3>>())};
}

// A copy shares its entries with the original: whatever either side then does to any entry
// (the newest, the oldest, one between) shows on that side alone.
TEST(Extensions, ChangesToACopyNeverShowOnTheOriginalNorTheOtherWayRound) {
    // `change` is applied to one side, `after` is the expected snapshot of that side, and `size`
    // is its expected entry count.
    struct Case {
        std::string name;
        std::function<void(Extensions&)> change;
        ExtSeen after;
        std::size_t size;
    };
    // The cases cover adding a new type, replacing by inserting an existing type, editing through
    // `get_mut`, and removing, which returns the taken value or nothing when the entry is missing.
    // Each change is aimed at slot 2 (inserted last) or slot 1 (inserted first).
    const std::vector<Case> cases = {
        {"add", [](Extensions& e) { e.insert(ExtSlot<3>{30}); }, {1, 2, 30}, 3},
        {"replace the newest", [](Extensions& e) { e.insert(ExtSlot<2>{20}); }, {1, 20, {}}, 2},
        {"replace the oldest", [](Extensions& e) { e.insert(ExtSlot<1>{10}); }, {10, 2, {}}, 2},
        {"change the newest", [](Extensions& e) { e.get_mut<ExtSlot<2>>()->value = 20; }, {1, 20, {}}, 2},
        {"change the oldest", [](Extensions& e) { e.get_mut<ExtSlot<1>>()->value = 10; }, {10, 2, {}}, 2},
        {"take the newest", [](Extensions& e) { EXPECT_EQ(e.remove<ExtSlot<2>>()->value, 2); }, {1, {}, {}}, 1},
        {"take the oldest", [](Extensions& e) { EXPECT_EQ(e.remove<ExtSlot<1>>()->value, 1); }, {{}, 2, {}}, 1},
        {"take a missing one", [](Extensions& e) { EXPECT_FALSE(e.remove<ExtSlot<3>>()); }, {1, 2, {}}, 2},
    };
    for (const Case& c : cases) {
        // Every case runs twice: once changing the copy and once changing the original, so both
        // directions are checked.
        for (bool change_the_copy : {true, false}) {
            SCOPED_TRACE(c.name + (change_the_copy ? ", on the copy" : ", on the original"));
            Extensions original;
            original.insert(ExtSlot<1>{1});
            original.insert(ExtSlot<2>{2});
            Extensions copy = original;
            c.change(change_the_copy ? copy : original);
            const Extensions& changed = change_the_copy ? copy : original;
            const Extensions& kept = change_the_copy ? original : copy;
            EXPECT_EQ(ext_seen(changed), c.after);
            EXPECT_EQ(changed.size(), c.size);
            // The untouched side must still read {1, 2, none} with two entries in every case.
            EXPECT_EQ(ext_seen(kept), (ExtSeen{1, 2, {}}));
            EXPECT_EQ(kept.size(), 2U);
        }
    }
}

// A chain of copies, each adding one entry over the last, as the layers of a request do: every
// copy keeps what it saw, and emptying one leaves the others whole.
TEST(Extensions, LayeredCopiesKeepWhatEachSaw) {
    // Three layers: outer has slot 1, middle adds slot 2, inner adds slot 3 and then sets slot 1
    // to 10. Outer and middle must still read 1 afterwards.
    Extensions outer;
    outer.insert(ExtSlot<1>{1});
    Extensions middle = outer;
    middle.insert(ExtSlot<2>{2});
    Extensions inner = middle;
    inner.insert(ExtSlot<3>{3});
    inner.get_mut<ExtSlot<1>>()->value = 10;

    // The entries are removed in mixed order to empty `inner`. The earlier layers must keep every
    // entry they had.
    EXPECT_TRUE(inner.remove<ExtSlot<2>>());
    EXPECT_TRUE(inner.remove<ExtSlot<1>>());
    EXPECT_TRUE(inner.remove<ExtSlot<3>>());
    EXPECT_TRUE(inner.empty());
    EXPECT_EQ(inner.size(), 0U);
    EXPECT_EQ(ext_seen(inner), (ExtSeen{}));
    EXPECT_EQ(ext_seen(middle), (ExtSeen{1, 2, {}}));
    EXPECT_EQ(ext_seen(outer), (ExtSeen{1, {}, {}}));

    // The moved-from `middle` is empty and can be filled again; after inserting slot 3 it holds
    // only that entry.
    Extensions taken = std::move(middle);
    EXPECT_EQ(ext_seen(taken), (ExtSeen{1, 2, {}}));
    EXPECT_TRUE(middle.empty());  // NOLINT(bugprone-use-after-move): the state being tested
    EXPECT_EQ(middle.size(), 0U);
    EXPECT_EQ(middle.get<ExtSlot<1>>(), nullptr);
    middle.insert(ExtSlot<3>{3});
    EXPECT_EQ(ext_seen(middle), (ExtSeen{{}, {}, 3}));
}

}  // namespace
