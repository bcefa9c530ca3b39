/*
 * Tests how the app and hashing sections read the environment. An empty environment gives the
 * defaults, values are normalised, and environment names match exactly. A bad value is recorded as
 * a problem and its default is kept. Also checks the name slug and the bcrypt hash helpers.
 */
#include <halvern/config/app.hpp>
#include <halvern/config/hashing.hpp>
#include <halvern/hash.hpp>

#include "config/support.hpp"

#include <gtest/gtest.h>

namespace halvern::config {
namespace {

using test::env_of;
using test::fresh;
using test::messages;

TEST(App, EmptyEnvironmentGivesTheDefaults) {
    auto env = env_of({});
    const app::App app = app::App::from_env(env);
    EXPECT_EQ(app.name, "Halvern");
    EXPECT_TRUE(app.environment.is_production());
    EXPECT_EQ(app.environment.as_str(), "production");
    EXPECT_FALSE(app.debug);
    EXPECT_EQ(app.url, "http://localhost");
    EXPECT_EQ(app.key, std::nullopt);
    EXPECT_TRUE(app.previous_keys.empty());
    EXPECT_EQ(app.cipher, crypt::Cipher::aes_256_cbc);
    EXPECT_TRUE(app.signed_url_ignore.empty());
    EXPECT_EQ(app.base_path, ".");
    EXPECT_FALSE(app.cloud);
    EXPECT_EQ(app, app::App{});
    EXPECT_TRUE(env.problems().empty());
}

TEST(App, ReadsEveryKey) {
    auto env = env_of({{"APP_NAME", "Journal"},
                       {"APP_ENV", "local"},
                       {"APP_DEBUG", "on"},
                       {"APP_URL", "https://journal.test///"},
                       {"APP_KEY", "base64:abc="},
                       {"APP_PREVIOUS_KEYS", " k1 ,, k2 ,"},
                       {"APP_CIPHER", "AES-256-GCM"},
                       {"APP_SIGNED_URL_IGNORE", "utm_source,fbclid"},
                       {"APP_BASE_PATH", "/srv/journal"},
                       {"HALVERN_CLOUD", "yes"}});
    const app::App app = app::App::from_env(env);
    EXPECT_EQ(app.name, "Journal");
    // The exact name "local" is recognised as the local kind.
    EXPECT_EQ(app.environment, app::Environment::named("local"));
    EXPECT_TRUE(app.environment.is_local());
    EXPECT_TRUE(app.debug);
    EXPECT_EQ(app.url, "https://journal.test");
    EXPECT_EQ(app.key, "base64:abc=");
    // Previous keys are split on commas and trimmed, and empty entries are dropped: " k1 ,, k2 ,"
    // gives two keys.
    EXPECT_EQ(app.previous_keys, (std::vector<std::string>{"k1", "k2"}));
    EXPECT_EQ(app.cipher, crypt::Cipher::aes_256_gcm);
    EXPECT_EQ(app.signed_url_ignore, (std::vector<std::string>{"utm_source", "fbclid"}));
    EXPECT_EQ(app.base_path, "/srv/journal");
    EXPECT_TRUE(app.cloud);
    EXPECT_TRUE(env.problems().empty());
}

TEST(App, EnvironmentNamesAreExact) {
    // Names match case-sensitively: "Local" and "Production" are custom kinds kept as written.
    const auto custom = app::Environment::named("Local");
    EXPECT_EQ(custom.kind(), app::Environment::Kind::custom);
    EXPECT_EQ(custom.as_str(), "Local");
    EXPECT_EQ(app::Environment::named("Production").kind(), app::Environment::Kind::custom);
    EXPECT_EQ(app::Environment::named("staging").as_str(), "staging");
    // A URL made only of slashes trims to the empty string.
    EXPECT_EQ(app::App::from_env(fresh(env_of({{"APP_URL", "///"}}))).url, "");
}

TEST(App, RecordsBadSwitchesAndCipher) {
    auto env = env_of({{"APP_DEBUG", "sometimes"}, {"APP_CIPHER", "aes-192-cbc"}, {"HALVERN_CLOUD", "2"}});
    const app::App app = app::App::from_env(env);
    // Bad values fall back: debug stays false and the cipher stays AES-256-CBC. One message is
    // recorded for each bad key, in the order listed.
    EXPECT_FALSE(app.debug);
    EXPECT_EQ(app.cipher, crypt::Cipher::aes_256_cbc);
    EXPECT_EQ(messages(env),
              (std::vector<std::string>{
                  "`APP_DEBUG` is set to `sometimes`, which is invalid: provided string was not `true` or `false`",
                  "`APP_CIPHER` is set to `aes-192-cbc`, which is invalid: the cipher `aes-192-cbc` isn't supported; "
                  "supported ciphers are: aes-128-cbc, aes-256-cbc, aes-128-gcm, aes-256-gcm",
                  "`HALVERN_CLOUD` is set to `2`, which is invalid: provided string was not `true` or `false`"}));
}

TEST(AppSlug, KeepsAsciiLettersAndDigitsJoinedByUnderscores) {
    // Each run of anything other than ASCII letters and digits becomes one underscore, trimmed at
    // both ends. "@" becomes "at", while "." and non-ASCII letters vanish with no separator.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Halvern", "halvern"},         {"My Journal-App", "my_journal_app"}, {"  a -_ b  ", "a_b"},
        {"me@Home", "me_at_home"},      {"@x", "at_x"},                       {"Café Olé!", "caf_ol"},
        {"a.b", "ab"},                  {"--", ""},                           {"Tab\tName 2", "tab_name_2"}};
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(app::slug(name), expected);
    }
}

TEST(Hashing, AcceptsRoundsFromFourToThirtyOne) {
    // Both bounds, 4 and 31, are accepted.
    for (std::string value : {"4", "31"}) {
        auto env = env_of({{"BCRYPT_ROUNDS", value}});
        EXPECT_EQ(hashing::Hashing::from_env(env).rounds, std::stoul(value));
        EXPECT_TRUE(env.problems().empty());
    }
    auto env = env_of({{"BCRYPT_ROUNDS", "3"}});
    // A value out of range falls back to 12 and records the range message.
    EXPECT_EQ(hashing::Hashing::from_env(env).rounds, 12u);
    EXPECT_EQ(messages(env), std::vector<std::string>{"`BCRYPT_ROUNDS` is set to `3`, which is invalid: bcrypt's "
                                                      "rounds must be between 4 and 31, not 3"});
    EXPECT_EQ(hashing::parse_rounds("32").error(), "bcrypt's rounds must be between 4 and 31, not 32");
    // The number parser refuses the sign before the range is checked.
    EXPECT_EQ(hashing::parse_rounds("-5").error(), "invalid digit found in string");
    EXPECT_EQ(hashing::Hashing::from_env(fresh(env_of({}))).rounds, 12u);
}

TEST(BcryptHash, ReadsTheCostOfEveryPrefix) {
    // The tail is the "$" separator plus 53 characters, so with a six-character prefix each hash
    // is 60 characters.
    const std::string tail = "$abcdefghijklmnopqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ01234";
    ASSERT_EQ(tail.size(), 54u);
    EXPECT_EQ(hash::hash_cost("$2y$12" + tail), 12u);
    EXPECT_EQ(hash::hash_cost("$2b$12" + tail), 12u);
    EXPECT_EQ(hash::hash_cost("$2a$10" + tail), 10u);
    // Only the 2y, 2b and 2a prefixes are read; an unknown prefix, a short hash or a non-digit
    // cost gives no cost.
    EXPECT_EQ(hash::hash_cost("$2x$12" + tail), std::nullopt);
    EXPECT_EQ(hash::hash_cost("$2y$12$short"), std::nullopt);
    EXPECT_EQ(hash::hash_cost("$2y$1x" + tail), std::nullopt);

    EXPECT_FALSE(hash::needs_rehash("$2y$12" + tail, 12));
    // A cost of 10 against a configured 12 needs a rehash, and so does a value that is not a
    // bcrypt hash at all.
    EXPECT_TRUE(hash::needs_rehash("$2y$10" + tail, 12));
    // A "$2b$" hash of the configured cost is fine as it is.
    EXPECT_FALSE(hash::needs_rehash("$2b$12" + tail, 12));
    EXPECT_FALSE(hash::needs_rehash("$2a$12" + tail, 12));
    EXPECT_TRUE(hash::needs_rehash("plain", 12));
}

TEST(BcryptHash, RecognisesThePrefixesOnlyAtTheStart) {
    EXPECT_TRUE(hash::is_bcrypt("$2y$x"));
    EXPECT_TRUE(hash::is_bcrypt("$2b$x"));
    EXPECT_TRUE(hash::is_bcrypt("$2a$x"));
    // The prefix must start the string, and "$2x$" is not one of the three.
    EXPECT_FALSE(hash::is_bcrypt("x$2y$"));
    EXPECT_FALSE(hash::is_bcrypt("$2x$"));
}

}  // namespace
}  // namespace halvern::config
