/*
 * Tests checking signed links: the text that is signed, the outcome for a query that carries a
 * signature and an expiry, and which keys and parameters take part. A signature is an HMAC-SHA256
 * hex digest of the signed text, made here by sign with the given key. check takes the app
 * settings, the request root, path and query, the names the caller ignores, and the current time
 * in seconds. It can also take names that stay signed even when the settings ignore them.
 */
#include <halvern/routing/signed_url.hpp>

#include <halvern/config/app.hpp>
#include <halvern/crypt/hmac.hpp>

#include <gtest/gtest.h>

namespace {

namespace signed_url = halvern::routing::signed_url;
using Outcome = signed_url::Outcome;

// The expiries in the cases sit at this value, one below it, or one above it.
constexpr std::uint64_t kNow = 1'700'000'000;

std::string sign(std::string_view key, std::string_view text) {
    return halvern::crypt::hmac::sha256_hex(key, {text});
}

struct SigningCase {
    const char* name;
    std::string root;
    std::string path;
    std::string query;
    Outcome outcome;
};

TEST(SignedUrl, ChecksSignatureExpiryAndKeysByTheTable) {
    halvern::config::app::App app;
    app.key = "current-key";
    app.previous_keys = {"", "old-key"};
    app.signed_url_ignore = {"utm_source"};
    // The signed text is this base, then "?", then the query without its signature, in the order
    // given.
    const std::string base = "http://journal.test/_workflow/resume";
    const std::string good = sign("current-key", base + "?token=a&expires=1700000000");
    const std::string late = sign("current-key", base + "?token=a&expires=1699999999");
    const std::string plain = sign("current-key", base + "?token=a");
    const std::string old = sign("old-key", base + "?token=a");
    const std::string https = sign("current-key", "https://journal.test:80/p");
    // An expiry equal to now verifies, and one second earlier reports expired. A signature over
    // another expiry, a negative or hexadecimal expiry, a duplicate signature or expires, and an
    // empty or absent signature all report invalid. A key from previous_keys still verifies, and
    // http :80 and a trailing slash are dropped before comparing. Parameters that the settings or
    // the caller ignore may be added, but no others.
    const std::vector<SigningCase> cases = {
        {"expiry equal to now", "http://journal.test", "/_workflow/resume", "token=a&expires=1700000000&signature=" + good, Outcome::valid},
        {"expiry with a plus", "http://journal.test", "/_workflow/resume", "token=a&expires=%2B1700000000&signature=" + sign("current-key", base + "?token=a&expires=%2B1700000000"), Outcome::valid},
        // A bare "+" in a query is a space.
        {"expiry with a space", "http://journal.test", "/_workflow/resume", "token=a&expires=+1700000000&signature=" + sign("current-key", base + "?token=a&expires=+1700000000"), Outcome::invalid},
        {"changed expiry", "http://journal.test", "/_workflow/resume", "token=a&expires=1700000001&signature=" + good, Outcome::invalid},
        {"one second late", "http://journal.test", "/_workflow/resume", "token=a&expires=1699999999&signature=" + late, Outcome::expired},
        {"negative expiry", "http://journal.test", "/_workflow/resume", "token=a&expires=-1&signature=" + sign("current-key", base + "?token=a&expires=-1"), Outcome::invalid},
        {"hexadecimal expiry", "http://journal.test", "/_workflow/resume", "token=a&expires=0x10&signature=" + sign("current-key", base + "?token=a&expires=0x10"), Outcome::invalid},
        {"two signatures", "http://journal.test", "/_workflow/resume", "token=a&signature=" + plain + "&signature=" + plain, Outcome::invalid},
        {"two expiries", "http://journal.test", "/_workflow/resume", "token=a&expires=1&expires=2&signature=" + plain, Outcome::invalid},
        {"empty signature", "http://journal.test", "/_workflow/resume", "token=a&signature=", Outcome::invalid},
        {"previous key", "http://journal.test", "/_workflow/resume", "token=a&signature=" + old, Outcome::valid},
        {"default port dropped", "http://journal.test:80", "/_workflow/resume", "token=a&signature=" + plain, Outcome::valid},
        {"https keeps port 80", "https://journal.test:80", "/p", "signature=" + https, Outcome::valid},
        {"trailing slash", "http://journal.test", "/_workflow/resume/", "token=a&signature=" + plain, Outcome::valid},
        {"ignored parameter added", "http://journal.test", "/_workflow/resume", "token=a&utm_source=x&signature=" + plain, Outcome::valid},
        {"caller's ignored parameter", "http://journal.test", "/_workflow/resume", "token=a&ref=y&signature=" + plain, Outcome::valid},
        {"other parameter added", "http://journal.test", "/_workflow/resume", "token=a&page=2&signature=" + plain, Outcome::invalid},
        {"no signature", "http://journal.test", "/_workflow/resume", "token=a", Outcome::invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case passes "ref" as a name the caller ignores.
        EXPECT_EQ(signed_url::check(app, c.root, c.path, c.query, {"ref"}, kNow), c.outcome);
    }
    // An app with no key set reports invalid, here for a link signed with an empty key.
    halvern::config::app::App keyless;
    EXPECT_EQ(signed_url::check(keyless, "http://journal.test", "/p", "signature=" + sign("", "http://journal.test/p"), {}, kNow),
              Outcome::invalid);
}

TEST(SignedUrl, TheSignedTextLowersTheBaseAndDropsOnlyExactDefaultPortsAndTrailingSlashes) {
    struct Case {
        std::string root;
        std::string path;
        std::vector<std::string_view> kept;
        std::string text;
    };
    // The scheme and host are lowered, and :80 is dropped only for http and :443 only for https. A
    // trailing slash or a bare "/" path leaves no path, and kept parameters are joined in the
    // order given.
    const std::vector<Case> cases = {
        {"http://a.test:80", "/x/", {}, "http://a.test/x"},
        {"HTTP://A.Test:80", "/x", {}, "http://a.test/x"},
        {"http://a.test", "/x", {}, "http://a.test/x"},
        {"https://a.test:443", "/", {"b=1", "a=2"}, "https://a.test?b=1&a=2"},
        {"https://a.test:80", "/", {}, "https://a.test:80"},
        {"http://a.test:443", "/", {}, "http://a.test:443"},
        // Only the base: the path and the query keep their case.
        {"HTTPS://A.TEST", "/Doc.PDF", {"Q=A"}, "https://a.test/Doc.PDF?Q=A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root + c.path);
        EXPECT_EQ(signed_url::signed_text(c.root, c.path, c.kept), c.text);
    }
    // A time before the epoch counts as zero seconds.
    EXPECT_EQ(signed_url::seconds_since_epoch(std::chrono::system_clock::time_point(std::chrono::seconds(-5))), 0u);
}

// The signature is made over the lower-case base, so the same link verifies under an upper-case
// root and a default port.
TEST(SignedUrl, ALinkSignedUnderTheLowerCaseBaseVerifiesUnderAnyCaseAndAnAlwaysSignedNameStaysSigned) {
    halvern::config::app::App app;
    app.key = "current-key";
    app.signed_url_ignore = {"operation", "utm"};
    const std::string query = "operation=download&expires=1700000000";
    const std::string signature = sign("current-key", "http://journal.test/storage/a.txt?" + query);
    for (std::string_view root : {"http://journal.test", "HTTP://JOURNAL.TEST:80", "http://Journal.Test"}) {
        SCOPED_TRACE(root);
        // The last argument names "operation" as always signed, so it stays in the signed text
        // even though the settings ignore it.
        EXPECT_EQ(signed_url::check(app, root, "/storage/a.txt", query + "&signature=" + signature, {}, kNow,
                                    {"operation"}),
                  Outcome::valid);
    }
    // The settings may ignore "operation" for other links, never for one that keeps it signed: a
    // download link doesn't verify as an upload.
    const std::string upload = "operation=upload&expires=1700000000&signature=" + signature;
    // Kept in the signed text, the changed operation no longer fits the download signature.
    EXPECT_EQ(signed_url::check(app, "http://journal.test", "/storage/a.txt", upload, {}, kNow, {"operation"}),
              Outcome::invalid);
    // Without that argument "operation" is ignored and dropped from the signed text, so the
    // download signature fails here too.
    EXPECT_EQ(signed_url::check(app, "http://journal.test", "/storage/a.txt", upload, {}, kNow), Outcome::invalid);
    // A signature over only the expiry verifies the upload query once "operation" is ignored.
    const std::string loose = sign("current-key", "http://journal.test/storage/a.txt?expires=1700000000");
    EXPECT_EQ(signed_url::check(app, "http://journal.test", "/storage/a.txt", upload.substr(0, upload.find("&signature=")) + "&signature=" + loose, {}, kNow),
              Outcome::valid);
}

}  // namespace
