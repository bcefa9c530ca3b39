/*
 * Runs the journal executable as a child process. The first test runs the list command with bad
 * broadcast settings and expects exit code 1 with the error line. The second starts a server with
 * a broadcast connection configured and posts form bodies to /broadcasting/auth. It checks the
 * status, the no-store cache header and, where one is given, the JSON message.
 */
#include "process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace e2e;

TEST(JournalBroadcasting, AnInvalidBroadcastSettingStopsTheBuild) {
    Workdir dir;
    struct Case {
        std::string env;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"BROADCAST_CONNECTION=nope BROADCAST_QUEUE_CONNECTION=nope", "broadcast connection `nope` isn't configured"},
        {"BROADCAST_CONNECTION=brelic BRELIC_APP_ID='a b'",
         "Brelic requires an application ID containing only ASCII letters, digits, underscores, or hyphens"},
        {"BROADCAST_CONNECTION=brelic BRELIC_APP_ID=app1", "Brelic requires an application key and secret"},
    };
    for (const Case& c : cases) {
        // The list command already builds the application, so a bad broadcast setting shows up
        // there as exit code 1 and the quoted line.
        Outcome listed = run(dir.path, JOURNAL_EXECUTABLE, "list", c.env);
        EXPECT_EQ(listed.exit_code, 1) << c.env;
        EXPECT_TRUE(has(listed, "the application's broadcasting is invalid: " + c.problem + "\n")) << listed.output;
    }
    // Only the default connection is checked.
    EXPECT_EQ(run(dir.path, JOURNAL_EXECUTABLE, "list", "BROADCAST_CONNECTION=log BRELIC_APP_ID='a b'").exit_code, 0);
}

// Sends a raw form-encoded POST with Connection: close and a same-origin fetch-site header, and
// returns the full response text, headers included.
std::string authorize(int port, const std::string& body) {
    return send_raw(port, "POST /broadcasting/auth HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                          "Accept: application/json\r\nsec-fetch-site: same-origin\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(JournalBroadcasting, TheAuthorizationEndpointRefusesGuestsAndMalformedRequests) {
    Workdir dir;
    Server server(dir.path, {"APP_ENV=local", kAppKey, "BROADCAST_CONNECTION=brelic", "BRELIC_APP_ID=app1", "BRELIC_APP_KEY=K",
                             "BRELIC_APP_SECRET=secret"});
    ASSERT_GT(server.pid, 0);
    const int port = port_of(server);
    ASSERT_GT(port, 0);
    const std::string socket_message = R"({"message":"A broadcast socket ID must have the form `digits.digits`."})";
    struct Case {
        std::string body;
        std::string status;
        std::string answer;  // empty: not compared
    };
    // A socket ID must be two digit groups joined by one dot, and 201 digits is too long. A
    // 201-character name without the private- prefix gets 403. private- plus 193 letters, also 201
    // characters, is rejected as invalid with 400. Public, encrypted, presence and unknown
    // channels all get 403 with no body compared.
    const std::vector<Case> cases = {
        {"", "400", R"({"message":"Broadcast authorization requires a `socket_id` string."})"},
        {"socket_id=1.2.3", "400", socket_message},
        {"socket_id=a.1", "400", socket_message},
        {"socket_id=1.", "400", socket_message},
        {"socket_id=.2", "400", socket_message},
        {"socket_id=" + std::string(201, '1'), "400", socket_message},
        {"socket_id=1.2", "400", R"({"message":"Broadcast authorization requires a `channel_name` string."})"},
        {"socket_id=1.2&channel_name=private-", "400", R"({"message":"Invalid broadcast channel name."})"},
        {"socket_id=1.2&channel_name=private-a+b", "400", R"({"message":"Invalid broadcast channel name."})"},
        {"socket_id=1.2&channel_name=" + std::string(201, 'a'), "403", ""},
        {"socket_id=1.2&channel_name=private-" + std::string(193, 'a'), "400",
         R"({"message":"Invalid broadcast channel name."})"},
        {"socket_id=1.2&channel_name=example-channel", "403", ""},
        {"socket_id=1.2&channel_name=private-encrypted-example-channel", "403", ""},
        {"socket_id=1.2&channel_name=presence-example-channel", "403", ""},
        {"socket_id=1.2&channel_name=private-nope", "403", ""},
        // A guest never gets a signed private subscription.
        {"socket_id=123.456&channel_name=private-example-channel", "403", ""},
    };
    for (const Case& c : cases) {
        std::string response = authorize(port, c.body);
        EXPECT_TRUE(response.starts_with("HTTP/1.1 " + c.status + " ")) << c.body << "\n" << response;
        // Every answer, refusals and malformed requests alike, must carry cache-control: no-store,
        // private.
        EXPECT_NE(response.find("cache-control: no-store, private\r\n"), std::string::npos) << response;
        if (!c.answer.empty()) { EXPECT_EQ(body_of(response), c.answer) << c.body; }
    }
    // stop() returning 0 checks that the server shut down with exit code 0.
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
