/*
 * Tests that Config::from_env reads every section from one Reading, recording problems section by
 * section in the order of Config's fields. It also checks that the server, queue, logging and
 * session sections are plain Config members returned by get<>, and that session_secure is derived
 * from APP_URL and SESSION_SECURE_COOKIE.
 */
#include <halvern/config/config.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace halvern::config {
namespace {

using Vars = std::map<std::string, std::string>;

TEST(ServerSideSections, AreReadByConfigInFieldOrder) {
    // Each "x" is refused by the section that reads it, while CACHE_STORE is valid, so only six
    // problems are expected.
    env::Reading env(Vars{{"SERVER_PORT", "x"},
                      {"SQS_OVERFLOW_ENABLED", "x"},
                      {"LOG_FORMAT", "x"},
                      {"DB_STICKY", "x"},
                      {"AWS_USE_PATH_STYLE_ENDPOINT", "x"},
                      {"SESSION_ENCRYPT", "x"},
                      {"CACHE_STORE", "redis"}});
    Config config = Config::from_env(env);
    EXPECT_EQ(config.cache.default_, "redis");
    std::vector<std::string> names;
    for (const auto& problem : env.problems()) names.push_back(problem.name);
    // Map order is alphabetical, so this order can only come from the sequence in which Config
    // reads its sections.
    EXPECT_EQ(names, (std::vector<std::string>{"SESSION_ENCRYPT", "AWS_USE_PATH_STYLE_ENDPOINT", "DB_STICKY",
                                               "LOG_FORMAT", "SQS_OVERFLOW_ENABLED", "SERVER_PORT"}));
    // get<> on a built-in section returns the address of Config's own member, not a copy kept
    // elsewhere.
    EXPECT_EQ(config.get<server::Server>(), &config.server);
    EXPECT_EQ(config.get<queue::Queue>(), &config.queue);
}

// A secure cookie is implied by an https APP_URL, whose scheme is matched without regard to case,
// or forced by a true SESSION_SECURE_COOKIE. A default Config has no URL and so is not secure.
TEST(ServerSideSections, SessionSecureFollowsTheApplicationUrl) {
    env::Reading upper(Vars{{"APP_URL", "HTTPS://journal.test/"}});
    EXPECT_TRUE(Config::from_env(upper).session_secure());
    env::Reading plain(Vars{{"APP_URL", "http://journal.test"}});
    EXPECT_FALSE(Config::from_env(plain).session_secure());
    env::Reading forced(Vars{{"APP_URL", "http://journal.test"}, {"SESSION_SECURE_COOKIE", "yes"}});
    EXPECT_TRUE(Config::from_env(forced).session_secure());
    EXPECT_FALSE(Config{}.session_secure());
}

TEST(ServerSideSections, ServerLoggingAndSessionAreBuiltIn) {
    Config config;
    EXPECT_EQ(config.get<server::Server>(), &config.server);
    EXPECT_EQ(config.get<logging::Logging>(), &config.logging);
    EXPECT_EQ(config.get<session::Session>(), &config.session);
    // Storing a built-in section type leaves the extra sections map empty.
    config.store(server::Server{});
    EXPECT_TRUE(config.sections.empty());
}

}  // namespace
}  // namespace halvern::config
