/*
 * Exercises password hashing through a testkit::App whose configuration sets the hashing cost, so
 * each test picks its own rounds. make and verify are run through app.run, while configured_rounds
 * and needs_rehash are called inside app.sync, which supplies the current context. The tests pin
 * the hash format, the 72-byte and NUL-byte limits, which stored texts verify, and the panic
 * raised when no application is present.
 */
#include <halvern/hash.hpp>

#include <halvern/config/config.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/panic.hpp>
#include <halvern/testkit/app.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace halvern::hash {
namespace {

// Builds an application whose only changed setting is the hashing cost. Low values such as 4 keep
// the tests fast.
testkit::App app_with_rounds(std::uint32_t rounds) {
    config::Config config;
    config.hashing.rounds = rounds;
    return testkit::App(std::move(config));
}

// Turns a failed make into an exception carrying the error's text, so tests can use the hash
// directly.
PasswordHash made(const testkit::App& app, std::string password) {
    auto hashed = app.run(make(std::move(password)));
    if (!hashed) throw std::runtime_error(hashed.error().to_string());
    return *hashed;
}

// Verification yields a plain bool, so an empty stored hash simply gives false.
bool verified(const testkit::App& app, std::string password, std::optional<PasswordHash> stored) {
    return app.run(verify(std::move(password), std::move(stored)));
}

TEST(ConfiguredRounds, ComesFromTheCurrentContextsConfiguration) {
    // Together with the 6-character prefix, this makes a full 60-character hash text: 6 + 1 + 53.
    const std::string tail = "$" + std::string(53, 'a');
    auto app = app_with_rounds(10);
    app.sync([&] {
        EXPECT_EQ(configured_rounds("test"), 10u);
        // needs_rehash compares the cost written in the hash with the configured one. 10 matches,
        // and 12 differs whether it is given as text or as a PasswordHash.
        EXPECT_FALSE(needs_rehash("$2y$10" + tail));
        EXPECT_TRUE(needs_rehash("$2y$12" + tail));
        EXPECT_TRUE(needs_rehash(PasswordHash("$2y$12" + tail)));
    });
    // Outside sync there is no current context, so reading the configuration panics.
    EXPECT_THROW((void)configured_rounds("test"), PanicException);
}

TEST(PasswordHashing, MakesY2HashesAtTheConfiguredCostThatVerify) {
    auto app = app_with_rounds(4);
    const PasswordHash first = made(app, "correct horse");
    EXPECT_TRUE(first.as_str().starts_with("$2y$04$"));
    // The 60 characters are 7 for "$2y$04$" and 53 for salt and digest.
    EXPECT_EQ(first.as_str().size(), 60u);
    EXPECT_NE(made(app, "correct horse"), first);  // a fresh salt every time
    EXPECT_TRUE(verified(app, "correct horse", first));
    EXPECT_FALSE(verified(app, "correct horsE", first));
    EXPECT_FALSE(verified(app, "", first));
    app.sync([&] { EXPECT_FALSE(needs_rehash(first)); });
}

TEST(PasswordHashing, CountsOnlySeventyTwoBytes) {
    auto app = app_with_rounds(4);
    const std::string exactly(72, 'p');
    const PasswordHash hash = made(app, exactly);
    // 100 bytes still verify against the hash of the first 72 because verify ignores bytes past
    // 72. Dropping one byte from the front changes the counted bytes and fails.
    EXPECT_TRUE(verified(app, exactly + std::string(28, 'x'), hash));
    EXPECT_FALSE(verified(app, exactly.substr(1), hash));
    EXPECT_TRUE(made(app, "").as_str().starts_with("$2y$04$"));

    std::string three_byte_chars;
    for (int i = 0; i < 25; ++i) three_byte_chars += "\xe2\x82\xac";  // 25 characters, 75 bytes
    // The limit counts bytes, not characters: 73 ASCII bytes and 75 bytes of multi-byte characters
    // are both refused.
    for (const std::string& long_password : {std::string(73, 'p'), three_byte_chars}) {
        auto refused = app.run(make(long_password));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "The password may not be longer than 72 bytes.");
        EXPECT_EQ(refused.error().status(), 422);
        EXPECT_TRUE(refused.error().is<PasswordTooLong>());
    }
}

// bcrypt stops at a NUL byte, so without the check a hash of "abc\0xyz" would be a hash of "abc".
TEST(PasswordHashing, RefusesToHashAndNeverMatchesAPasswordWithANulByte) {
    auto app = app_with_rounds(4);
    using namespace std::string_literals;
    for (const std::string& password : {"abc\0xyz"s, "\0"s, "abc\0"s}) {
        SCOPED_TRACE(password.size());
        auto refused = app.run(make(password));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "The password may not contain a NUL byte.");
        EXPECT_EQ(refused.error().status(), 422);
        EXPECT_TRUE(refused.error().is<PasswordContainsNul>());
    }
    const PasswordHash abc = made(app, "abc");
    EXPECT_TRUE(verified(app, "abc", abc));
    // verify refuses any candidate holding a NUL byte, so "abc\0xyz" fails against the hash of
    // "abc", and "\0" fails against the hash of the empty string.
    EXPECT_FALSE(verified(app, "abc\0xyz"s, abc));
    EXPECT_FALSE(verified(app, "abc\0"s, abc));
    EXPECT_FALSE(verified(app, "\0"s, made(app, "")));
}

TEST(PasswordHashing, VerifiesEveryBcryptPrefixAndRefusesOtherTexts) {
    auto app = app_with_rounds(4);
    const std::string hash = made(app, "secret").as_str();
    for (std::string_view prefix : {"$2b$", "$2a$"}) {
        SCOPED_TRACE(prefix);
        // Swapping the first four characters gives the $2b$ and $2a$ forms of the same hash, and
        // both still verify.
        const PasswordHash older(std::string(prefix) + hash.substr(4));
        EXPECT_TRUE(verified(app, "secret", older));
        EXPECT_FALSE(verified(app, "Secret", older));
    }
    // A weaker hash still checks, with a timing hash at the configured cost beside it.
    const std::string weaker = made(app_with_rounds(5), "secret").as_str();
    EXPECT_TRUE(verified(app, "secret", PasswordHash(weaker)));
    // Each of these fails: no stored hash, plain text, the $2x$ prefix, a hash cut to 40
    // characters and a malformed one.
    for (const std::optional<PasswordHash>& stored :
         {std::optional<PasswordHash>(), std::optional<PasswordHash>(PasswordHash("secret")),
          std::optional<PasswordHash>(PasswordHash("$2x$" + hash.substr(4))),
          std::optional<PasswordHash>(PasswordHash(hash.substr(0, 40))),
          std::optional<PasswordHash>(PasswordHash("$2y$04$!!"))}) {
        EXPECT_FALSE(verified(app, "secret", stored));
    }
    // is_bcrypt is case-sensitive, and the four-character prefix alone is enough to pass.
    EXPECT_TRUE(is_bcrypt("$2a$"));
    EXPECT_FALSE(is_bcrypt("$2Y$"));
}

TEST(PasswordHashing, NeedsTheApplication) {
    try {
        (void)testkit::run(make("secret"));
        FAIL() << "no panic";
    } catch (const PanicException& panic) {
        EXPECT_NE(panic.message().find("halvern::hash::make()"), std::string::npos) << panic.message();
    }
}

TEST(Password, ReadsFromJsonTextOnly) {
    // Password reads only from a JSON string. A number is refused with a message naming the kind
    // it expected.
    EXPECT_EQ(json::from_json<Password>(*json::parse(R"("hunter2")"))->as_str(), "hunter2");
    auto refused = json::from_json<Password>(*json::parse("12"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid type: number `12`, expected a password string");
}

}  // namespace
}  // namespace halvern::hash
