/*
 * Tests that Server::from_env reads host, port, shutdown timeout and connection limits from
 * SERVER_* variables, together with the platform's HALVERN_CLOUD and PORT. The platform changes
 * the default host and lets PORT set the port only when SERVER_PORT is absent. Each refused value
 * is reported in reading order and leaves its default in place.
 */
#include <halvern/config/server.hpp>

#include "config/support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace halvern::config::server {
namespace {

using Vars = std::map<std::string, std::string>;

using test::messages;

TEST(ServerSection, EmptyEnvironmentGivesDefaults) {
    env::Reading env;
    Server server = Server::from_env(env);
    EXPECT_EQ(server, Server{});
    EXPECT_EQ(server.host, "127.0.0.1");
    EXPECT_EQ(server.port, 8000);
    EXPECT_EQ(server.shutdown_timeout, env::Seconds(20));
    EXPECT_EQ(server.max_connections, 8192u);
    EXPECT_EQ(server.max_file_uploads, 20u);
    EXPECT_EQ(server.max_input_vars, 1000u);
    EXPECT_TRUE(env.problems().empty());
}

// One host and port case: a label used in the trace, the variables to read, and the expected
// result.
struct HostPortCase {
    std::string name;
    std::map<std::string, std::string> vars;
    std::string host;
    std::uint16_t port;
};

TEST(ServerSection, ChoosesHostAndPortByPlatformRules) {
    // On the platform the host becomes "::" and PORT is used if it parses as a nonzero port. "abc"
    // and "0" fall back to 8000 without any problem. SERVER_* values beat both the platform and
    // PORT, PORT is ignored off the platform, and a leading plus sign parses.
    const std::vector<HostPortCase> cases = {
        {"cloud uses PORT", {{"HALVERN_CLOUD", "true"}, {"PORT", "9001"}}, "::", 9001},
        {"cloud ignores bad PORT", {{"HALVERN_CLOUD", "yes"}, {"PORT", "abc"}}, "::", 8000},
        {"cloud ignores PORT 0", {{"HALVERN_CLOUD", "1"}, {"PORT", "0"}}, "::", 8000},
        {"SERVER_PORT beats PORT", {{"HALVERN_CLOUD", "true"}, {"SERVER_PORT", "8080"}, {"PORT", "9001"}}, "::", 8080},
        {"PORT ignored off the platform", {{"PORT", "9001"}}, "127.0.0.1", 8000},
        {"SERVER_HOST beats the platform", {{"HALVERN_CLOUD", "true"}, {"SERVER_HOST", "10.0.0.1"}}, "10.0.0.1", 8000},
        {"plus sign accepted", {{"SERVER_PORT", "+80"}}, "127.0.0.1", 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env::Reading env(c.vars);
        Server server = Server::from_env(env);
        EXPECT_EQ(server.host, c.host);
        EXPECT_EQ(server.port, c.port);
        EXPECT_TRUE(env.problems().empty());
    }
}

// 70000 is above the largest 16-bit port, 65535. Problems follow reading order rather than map
// order, and every field keeps its default.
TEST(ServerSection, ReportsEveryBadValueInKeyOrderAndKeepsDefaults) {
    env::Reading env(Vars{{"SERVER_MAX_INPUT_VARS", "many"},
                  {"SERVER_SHUTDOWN_TIMEOUT", "2.5"},
                  {"SERVER_PORT", "70000"},
                  {"HALVERN_CLOUD", "maybe"}});
    Server server = Server::from_env(env);
    EXPECT_EQ(server, Server{});
    EXPECT_EQ(messages(env),
              (std::vector<std::string>{
                  "`HALVERN_CLOUD` is set to `maybe`, which is invalid: provided string was not `true` or `false`",
                  "`SERVER_PORT` is set to `70000`, which is invalid: number too large to fit in target type",
                  "`SERVER_SHUTDOWN_TIMEOUT` is set to `2.5`, which is invalid: it isn't a whole number of seconds",
                  "`SERVER_MAX_INPUT_VARS` is set to `many`, which is invalid: invalid digit found in string",
              }));
}

// A malformed SERVER_PORT is reported and still blocks PORT, so the port stays 8000 rather than
// 9001.
TEST(ServerSection, CloudReportsMalformedServerPortAsUsual) {
    env::Reading env(Vars{{"HALVERN_CLOUD", "true"}, {"SERVER_PORT", "http"}, {"PORT", "9001"}});
    EXPECT_EQ(Server::from_env(env).port, 8000);
    EXPECT_EQ(messages(env), (std::vector<std::string>{
                                 "`SERVER_PORT` is set to `http`, which is invalid: invalid digit found in string"}));
}

TEST(ServerSection, ReadsLimitsAndTimeout) {
    // The timeout accepts the largest 64-bit unsigned value, 18446744073709551615. A zero upload
    // limit is kept, not replaced by the default.
    env::Reading env(Vars{{"SERVER_SHUTDOWN_TIMEOUT", "18446744073709551615"},
                  {"SERVER_MAX_CONNECTIONS", "3"},
                  {"SERVER_MAX_FILE_UPLOADS", "0"},
                  {"SERVER_MAX_INPUT_VARS", "5000"}});
    Server server = Server::from_env(env);
    EXPECT_EQ(server.shutdown_timeout, env::Seconds(18446744073709551615u));
    EXPECT_EQ(server.max_connections, 3u);
    EXPECT_EQ(server.max_file_uploads, 0u);
    EXPECT_EQ(server.max_input_vars, 5000u);
}

}  // namespace
}  // namespace halvern::config::server
