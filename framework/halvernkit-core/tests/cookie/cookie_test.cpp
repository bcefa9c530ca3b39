/*
 * Tests the cookie module in both directions. header_value turns a Cookie into a Set-Cookie text
 * and refuses unsafe attribute text, while parse_header and request_cookies read such texts back
 * with percent-decoding. The builder supplies plain, forever and forget cookies, and
 * apply_defaults fills attributes left unset from the session configuration. Round trips check
 * that what is written parses back to an equal Cookie.
 */
#include <halvern/cookie/builder.hpp>
#include <halvern/cookie/cookie.hpp>
#include <halvern/cookie/header.hpp>

#include <halvern/config/config.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace halvern::cookie {
namespace {

using builder::build;

TEST(CookieHeader, WritesOnlyTheSetAttributes) {
    // With no attributes set, only name=value is written.
    EXPECT_EQ(header_value(build("theme", "dark")), "theme=dark");

    Cookie full = builder::forever(build("remember_web", "v"));
    full.attributes = {.path = "/", .domain = "journal.test", .secure = true, .http_only = true,
                       .same_site = SameSite::strict};
    full.expires = std::chrono::sys_days(std::chrono::year(2030) / 1 / 2) + std::chrono::hours(3) +
                   std::chrono::minutes(4) + std::chrono::seconds(5);
    // Attributes come out in a fixed order: Path, Domain, Max-Age, Expires, then Secure, HttpOnly
    // and SameSite. The Max-Age figure comes from the forever builder.
    EXPECT_EQ(header_value(full),
              "remember_web=v; Path=/; Domain=journal.test; Max-Age=34560000; Expires=Wed, 02 Jan 2030 03:04:05 GMT; "
              "Secure; HttpOnly; SameSite=Strict");

    Cookie off = build("a", "b");
    off.attributes.secure = false;
    off.attributes.http_only = false;
    off.attributes.same_site = SameSite::none;
    // Flags set to false are left out, but an explicit SameSite=None is still written.
    EXPECT_EQ(header_value(off), "a=b; SameSite=None");

    // A path holding a semicolon, a CR LF pair or a non-ASCII byte makes the whole result nullopt
    // rather than a partly written header.
    for (std::string bad : {std::string("/a;b"), std::string("/a\r\nX: y"), std::string("/\x80")}) {
        Cookie cookie = build("a", "b");
        cookie.attributes.path = bad;
        EXPECT_EQ(header_value(cookie), std::nullopt) << bad;
    }
}

TEST(CookieHeader, EncodesNamesAndValuesSoTheyReadBackUnchanged) {
    struct Case {
        std::string name;
        std::string value;
        std::string_view header;
    };
    // Semicolons, spaces, commas, quotes, backslashes, percent signs, equals signs and non-ASCII
    // bytes are percent-encoded, in names as well as values. The braces and colons in the JSON
    // case pass through unchanged.
    const std::vector<Case> cases{
        {"x", "x;y", "x=x%3By"},
        {"space name", "a b,c\"d\\e", "space%20name=a%20b%2Cc%22d%5Ce"},
        {"pct", "100%", "pct=100%25"},
        {"k=v", "caf\xc3\xa9", "k%3Dv=caf%C3%A9"},
        {"empty", "", "empty="},
        {"json", R"({"id":1})", "json={%22id%22:1}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const auto header = header_value(build(c.name, c.value));
        EXPECT_EQ(header, c.header);
        const auto parsed = parse_header(*header);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->name, c.name);
        EXPECT_EQ(parsed->value, c.value);
        const std::vector<std::string_view> request{*header};
        // The same text read as a request Cookie header gives the one name and value back.
        EXPECT_EQ(request_cookies(request), (std::vector<RequestCookie>{{c.name, c.value}}));
    }
}

TEST(CookieHeader, ParsesSetCookieAttributes) {
    Cookie written = builder::forget("remember_web");
    written.attributes = {.path = "/app", .domain = "journal.test", .secure = true, .http_only = true,
                          .same_site = SameSite::lax};
    // Headers carry whole seconds, so the expiry is floored first; otherwise the parsed copy would
    // differ by the fraction.
    written.expires = std::chrono::floor<std::chrono::seconds>(*written.expires);
    EXPECT_EQ(parse_header(*header_value(written)), written);

    // Parsing is lenient: whitespace around the name and value is trimmed and attribute names
    // match in any case. A negative Max-Age is kept, while unknown attributes, an unreadable
    // Expires and empty parts are ignored.
    const auto loose = parse_header(" a = 1 ;secure; HTTPONLY;samesite=strict; max-age=-1; unknown=x; expires=soon;;");
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->name, "a");
    EXPECT_EQ(loose->value, "1");
    EXPECT_EQ(loose->attributes.secure, true);
    EXPECT_EQ(loose->attributes.http_only, true);
    EXPECT_EQ(loose->attributes.same_site, SameSite::strict);
    EXPECT_EQ(loose->max_age, std::chrono::seconds(-1));
    EXPECT_EQ(loose->expires, std::nullopt);
    EXPECT_EQ(loose->attributes.path, std::nullopt);

    // Rejected: no equals sign, an empty or blank name, and a value holding a byte that is not
    // valid text.
    for (std::string_view bad : {"novalue", "=x", " =x; Path=/", "a=\xff"}) {
        EXPECT_EQ(parse_header(bad), std::nullopt) << bad;
    }
}

TEST(CookieHeader, ReadsExpiryDatesBeyondWhatTheTimePointHolds) {
    using std::chrono::system_clock;
    // Dates beyond what the clock's time_point can hold clamp to its last or first whole second.
    const auto latest = std::chrono::floor<std::chrono::seconds>(system_clock::time_point::max());
    const auto earliest = std::chrono::ceil<std::chrono::seconds>(system_clock::time_point::min());
    // By these cases, 12 April 2262 already clamps while 11 April parses exactly, so the clock's
    // range ends between those two days.
    const std::pair<std::string_view, system_clock::time_point> cases[] = {
        {"Fri, 31 Dec 9999 23:59:59 GMT", latest},
        {"Sat, 12 Apr 2262 00:00:00 GMT", latest},
        {"Mon, 01 Jan 1600 00:00:00 GMT", earliest},
        {"Thu, 01 Jan 0000 00:00:00 GMT", earliest},
        {"Fri, 11 Apr 2262 00:00:00 GMT", std::chrono::sys_days(std::chrono::year(2262) / 4 / 11)},
    };
    for (const auto& [date, expires] : cases) {
        SCOPED_TRACE(date);
        const auto parsed = parse_header(std::string("a=1; Expires=") + std::string(date));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->expires, expires);
        // What it is written back as reads back the same.
        EXPECT_EQ(parse_header(*header_value(*parsed)), parsed);
    }
}

TEST(RequestCookies, SkipsUnreadablePartsAndKeepsOrder) {
    // Skipped: the empty part, the bare "c", the part with the invalid byte and the nameless "=x".
    // Both "a" cookies stay, in header order, and x%3By decodes to x;y.
    const std::vector<std::string_view> headers{"a=1; ; b=2; c", "bad=\xff; d=4", "a=3;=x;e=x%3By"};
    EXPECT_EQ(request_cookies(headers), (std::vector<RequestCookie>{{"a", "1"}, {"b", "2"}, {"a", "3"}, {"e", "x;y"}}));
    // No headers give no cookies.
    EXPECT_TRUE(request_cookies(std::span<const std::string_view>()).empty());
}

TEST(CookieBuilder, ForgetsWithAnExpiryInThePast) {
    const auto before = std::chrono::system_clock::now();
    const Cookie gone = builder::forget("remember_web");
    EXPECT_EQ(gone.name, "remember_web");
    EXPECT_EQ(gone.value, "");
    EXPECT_EQ(gone.max_age, std::chrono::seconds(0));
    ASSERT_TRUE(gone.expires);
    // forget sets an empty value, Max-Age 0 and an expiry at least 364 days before now, with
    // default attributes.
    EXPECT_LE(*gone.expires, before - std::chrono::days(364));
    EXPECT_EQ(gone.attributes, config::session::CookieAttributes{});
    EXPECT_EQ(builder::forever(build("a", "b")).max_age, std::chrono::seconds(34'560'000));
}

// Builds a config with the given app URL, an optional explicit secure flag, path /journal and
// strict SameSite.
config::Config with_session(std::string url, std::optional<bool> secure = {}) {
    config::Config config;
    config.app.url = std::move(url);
    config.session.secure = secure;
    config.session.path = "/journal";
    config.session.same_site = SameSite::strict;
    return config;
}

TEST(CookieDefaults, FillOnlyTheUnsetAttributes) {
    Cookie plain = build("a", "b");
    // Secure defaults to true from the https URL and http_only becomes true. Domain stays unset
    // because the config has none.
    apply_defaults(plain, with_session("https://journal.test"));
    EXPECT_EQ(plain.attributes, (config::session::CookieAttributes{.path = "/journal", .domain = std::nullopt,
                                                                  .secure = true, .http_only = true,
                                                                  .same_site = SameSite::strict}));

    Cookie chosen = build("a", "b");
    chosen.attributes.path = "/mine";
    chosen.attributes.secure = false;
    config::Config config = with_session("https://journal.test");
    config.session.domain = "journal.test";
    // Attributes the cookie already set are kept; only the unset domain is taken from the config.
    apply_defaults(chosen, config);
    EXPECT_EQ(chosen.attributes.path, "/mine");
    EXPECT_EQ(chosen.attributes.secure, false);
    EXPECT_EQ(chosen.attributes.domain, "journal.test");

    // An explicit session.secure setting wins over the URL scheme. Without one, https means secure
    // and http does not.
    EXPECT_TRUE(secure_default(with_session("https://journal.test")));
    EXPECT_FALSE(secure_default(with_session("http://journal.test")));
    EXPECT_FALSE(secure_default(with_session("https://journal.test", false)));
    EXPECT_TRUE(secure_default(with_session("http://journal.test", true)));
}

}  // namespace
}  // namespace halvern::cookie
