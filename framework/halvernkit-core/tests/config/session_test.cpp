/*
 * Tests how `Session::from_env` turns `SESSION_*` variables from an `env::Reading` into a
 * `Session`, and how a `Session` fills in cookie attributes. Each reading test builds a `Reading`
 * from a map, calls `from_env` and checks the fields and `problems()`. An unset or invalid
 * variable leaves its default in place, and each invalid value adds one problem. `secure_for` and
 * `apply_cookie_defaults` are then checked on hand-built values.
 */
#include <halvern/config/config.hpp>
#include <halvern/config/session.hpp>

#include "config/support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace halvern::config::session {
namespace {

using Vars = std::map<std::string, std::string>;

using test::messages;

TEST(SessionSection, EmptyEnvironmentGivesDefaults) {
    env::Reading env;
    Session session = Session::from_env(env);
    EXPECT_EQ(session, Session{});
    EXPECT_EQ(session.driver.kind, SessionDriver::Kind::cookie);
    // The default lifetime of 7200 seconds is 120 minutes; `SESSION_LIFETIME` is given in minutes,
    // as the 90 → 5400 case below shows.
    EXPECT_EQ(session.lifetime, env::Seconds(7200));
    EXPECT_EQ(session.cookie, "halvern_session");
    // The cookie name is derived from the application name, so the default name `Halvern` gives
    // `halvern_session`.
    EXPECT_EQ(session.cookie, cookie_for("Halvern"));
    EXPECT_EQ(session.path, "/");
    EXPECT_EQ(session.domain, std::nullopt);
    EXPECT_TRUE(session.http_only);
    EXPECT_EQ(session.same_site, SameSite::lax);
    EXPECT_EQ(session.secure, std::nullopt);
    EXPECT_EQ(session.table, "sessions");
    EXPECT_EQ(session.files, "storage/framework/sessions");
    EXPECT_EQ(session.lottery, (Lottery{2, 100}));
    EXPECT_TRUE(env.problems().empty());
}

TEST(SessionSection, ReadsDrivers) {
    using Kind = SessionDriver::Kind;
    const std::vector<std::pair<std::string, SessionDriver>> cases = {
        {"Database", {Kind::database, ""}}, {"FILE", {Kind::file, ""}},   {"redis", {Kind::redis, ""}},
        {"memory", {Kind::memory, ""}},     {"MyStore", {Kind::custom, "mystore"}},
    };
    for (const auto& [value, driver] : cases) {
        SCOPED_TRACE(value);
        env::Reading env(Vars{{"SESSION_DRIVER", value}});
        // Known driver names match in any case and carry an empty name. Any other name becomes
        // `Kind::custom` holding the lower-cased value, so `MyStore` gives `mystore`.
        EXPECT_EQ(Session::from_env(env).driver, driver);
        EXPECT_TRUE(env.problems().empty());
    }
    // An empty driver value is refused by `parse_driver`, not taken as a custom driver with an
    // empty name.
    EXPECT_EQ(fmt::format("{}", parse_driver("").error()), "`` isn't one of: a session driver name");
}

TEST(SessionSection, ReportsBadValuesInKeyOrderAndKeepsDefaults) {
    // `std::map` keeps these keys in alphabetical order (ENCRYPT, HTTP_ONLY, LIFETIME, SAME_SITE).
    // The expected messages follow a different order, so their order comes from the order in which
    // `from_env` reads its keys.
    env::Reading env(Vars{{"SESSION_SAME_SITE", "relaxed"},
                      {"SESSION_HTTP_ONLY", "maybe"},
                      {"SESSION_LIFETIME", "1.5"},
                      {"SESSION_ENCRYPT", "2"}});
    Session session = Session::from_env(env);
    // Every value here is invalid, so every field keeps its default and the whole result still
    // equals `Session{}`.
    EXPECT_EQ(session, Session{});
    EXPECT_EQ(messages(env),
              (std::vector<std::string>{
                  "`SESSION_LIFETIME` is set to `1.5`, which is invalid: it isn't a whole number of minutes",
                  "`SESSION_ENCRYPT` is set to `2`, which is invalid: provided string was not `true` or `false`",
                  "`SESSION_HTTP_ONLY` is set to `maybe`, which is invalid: provided string was not `true` or `false`",
                  "`SESSION_SAME_SITE` is set to `relaxed`, which is invalid: `relaxed` isn't one of: lax, strict, none",
              }));
}

TEST(SessionSection, ReadsSettings) {
    // `on` for `SESSION_EXPIRE_ON_CLOSE` is read as true, while `SESSION_ENCRYPT=2` above is
    // refused with a `true`/`false` message.
    env::Reading env(Vars{{"SESSION_LIFETIME", "90"},
                      {"SESSION_EXPIRE_ON_CLOSE", "on"},
                      {"SESSION_CONNECTION", "sessions_db"},
                      {"SESSION_PATH", "/app"},
                      {"SESSION_DOMAIN", "example.test"},
                      {"SESSION_SECURE_COOKIE", "false"},
                      {"SESSION_SAME_SITE", "Strict"},
                      {"APP_NAME", "My App"}});
    Session session = Session::from_env(env);
    // 90 minutes × 60 = 5400 seconds.
    EXPECT_EQ(session.lifetime, env::Seconds(5400));
    EXPECT_TRUE(session.expire_on_close);
    EXPECT_EQ(session.connection, "sessions_db");
    EXPECT_EQ(session.path, "/app");
    EXPECT_EQ(session.domain, "example.test");
    // An explicit `false` is stored as an engaged optional, which is not the same as the unset
    // `nullopt` default.
    EXPECT_EQ(session.secure, false);
    // The same-site value `Strict` matches `SameSite::strict` regardless of case.
    EXPECT_EQ(session.same_site, SameSite::strict);
    // `My App` is lower-cased, its space becomes an underscore and `_session` is appended, giving
    // `my_app_session`.
    EXPECT_EQ(session.cookie, "my_app_session");

    env::Reading named(Vars{{"APP_NAME", "My App"}, {"SESSION_COOKIE", "sid"}});
    // `SESSION_COOKIE` overrides the name derived from `APP_NAME`.
    EXPECT_EQ(Session::from_env(named).cookie, "sid");
}

TEST(SessionSection, DerivesSecureFromTheUrlScheme) {
    Session derived;
    // `secure` is unset here, so the answer comes from whether the URL scheme is `https`.
    EXPECT_TRUE(derived.secure_for("https://journal.test"));
    // schemes are case-insensitive: an upper-case scheme is just as secure
    EXPECT_TRUE(derived.secure_for("HTTPS://journal.test"));
    EXPECT_TRUE(derived.secure_for("Https://journal.test"));
    EXPECT_FALSE(derived.secure_for("http://journal.test"));
    // `https:/` has only one slash and is not treated as an https URL.
    EXPECT_FALSE(derived.secure_for("https:/journal.test"));
    EXPECT_FALSE(derived.secure_for(""));

    Session off;
    off.secure = false;
    // An explicit `secure = false` wins over an https URL.
    EXPECT_FALSE(off.secure_for("https://journal.test"));
}

TEST(SessionSection, FillsInOnlyTheCookieAttributesThatAreUnset) {
    Config config;
    config.app.url = "HTTPS://journal.test";
    config.session.domain = "journal.test";
    config.session.same_site = SameSite::strict;
    config.session.http_only = false;  // the session cookie's own flag, not the default for others

    CookieAttributes cookie;
    cookie.path = "/own";
    cookie.http_only = false;
    // Only unset fields are filled. The own path `/own` and `http_only = false` stay. `domain` and
    // `same_site` come from the session, and `secure` is true because the app URL is https.
    config.session.apply_cookie_defaults(cookie, config);
    EXPECT_EQ(cookie, (CookieAttributes{"/own", "journal.test", true, false, SameSite::strict}));

    CookieAttributes fresh;
    config.session.apply_cookie_defaults(fresh, config);
    // A fresh cookie gets `http_only = true` even though the session's own flag is false, because
    // that flag applies only to the session cookie.
    EXPECT_EQ(fresh, (CookieAttributes{"/", "journal.test", true, true, SameSite::strict}));
}

}  // namespace
}  // namespace halvern::config::session
