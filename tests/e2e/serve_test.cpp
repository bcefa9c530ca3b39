/*
 * Drives the journal executable end to end over plain HTTP. Most tests start a Server in a fresh
 * Workdir and read its port from the first line it prints. They then talk to it through get, post
 * and send_raw. Log output is read one line at a time with server.line(), so the order of requests
 * decides which lines a test can expect. Tests that start a server end by requiring stop() to
 * return 0.
 */
#include "process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using namespace e2e;

// The first printed line is the only way to find the server, so its exact wording is checked
// before the port is read from it.
TEST(JournalServe, AnswersTheHealthPageAndStopsOnInterrupt) {
    Workdir dir;
    Server server(dir.path);
    ASSERT_GT(server.pid, 0);
    const std::string first = server.line();
    const std::string prefix = "Server running at `http://127.0.0.1:";
    ASSERT_TRUE(first.starts_with(prefix)) << first;
    EXPECT_NE(first.find("`. Press Ctrl+C to stop."), std::string::npos) << first;
    // atoi starts just after the prefix and stops at the closing backtick, so "...127.0.0.1:8123`.
    // Press..." yields 8123.
    const int port = std::atoi(first.c_str() + prefix.size());

    // The health route must answer 200 and carry an x-request-id header, while an unknown path
    // falls through to 404.
    const std::string up = get(port, "/up");
    EXPECT_TRUE(up.starts_with("HTTP/1.1 200 OK\r\n")) << up;
    EXPECT_NE(up.find("x-request-id: "), std::string::npos) << up;
    EXPECT_TRUE(get(port, "/nowhere").starts_with("HTTP/1.1 404 Not Found\r\n"));

    EXPECT_EQ(server.stop(), 0);
}

TEST(JournalServe, LogsARequestLinePerRequestInTheLocalEnvironment) {
    Workdir dir;
    // A built front end's manifest: the root view's asset tags log nothing between the lines.
    fs::create_directories(dir.path / "public/build");
    std::ofstream(dir.path / "public/build/manifest.json")
        << R"({"resources/js/app.jsx":{"file":"assets/app.js","isEntry":true}})";
    Server server(dir.path, {"APP_ENV=local", "NO_COLOR=1"});
    ASSERT_GT(server.pid, 0);
    const std::string first = server.line();
    const int port = std::atoi(first.c_str() + first.find(":", first.find("127.0.0.1")) + 1);
    ASSERT_GT(port, 0) << first;

    EXPECT_TRUE(get(port, "/up").starts_with("HTTP/1.1 200"));  // health requests log at debug only
    EXPECT_TRUE(get(port, "/posts/").starts_with("HTTP/1.1 404"));
    EXPECT_TRUE(get(port, "/missing?page=2").starts_with("HTTP/1.1 404"));
    // Each line is written once its response has gone out, so two quick requests may log in either order.
    std::vector<std::string> lines{server.line(), server.line()};
    // Sorting puts the /missing line before the /posts line because 'm' sorts before 'p'. That
    // fixes which regex checks which line, whatever order they were logged in.
    std::sort(lines.begin(), lines.end());
    // The logged path keeps neither the query string nor the trailing slash: /missing?page=2 logs
    // as /missing and /posts/ as /posts. The duration may be printed in seconds or milliseconds.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("GET     404  /missing  [0-9.]+m?s\n"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("GET     404  /posts  [0-9.]+m?s\n"))) << lines[1];
    EXPECT_EQ(server.stop(), 0);
}

TEST(JournalServe, JsonRequestLinesCarryTheHostedPlatformRequestId) {
    Workdir dir;
    Server server(dir.path, {"LOG_FORMAT=json", "LOG_LEVEL=debug"});  // request lines are debug outside local
    const int port = port_of(server);
    ASSERT_GT(port, 0);
    // Sends a raw request with extra header lines, each ending in CRLF, before the blank line that
    // ends the head. It returns the first JSON log line whose target is the request logger, or an
    // empty string once server.line() gives an empty line.
    auto request_line = [&](const std::string& headers) {
        const std::string response =
            send_raw(port, "GET /missing HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + headers + "\r\n");
        EXPECT_TRUE(response.starts_with("HTTP/1.1 404")) << response;
        // The request's line is written once its response has gone out.
        for (std::string line = server.line(); !line.empty(); line = server.line()) {
            if (line.find(R"("target":"halvern::request")") != std::string::npos) return line;
        }
        return std::string();
    };
    // With both ids present, cloud_request_id sits right after id inside the request object.
    const std::string hosted = request_line("x-request-id: req-1\r\ncloud-request-id: cloud-7\r\n");
    EXPECT_NE(hosted.find(R"("request":{"id":"req-1","cloud_request_id":"cloud-7","method":"GET","path":"/missing")"),
              std::string::npos)
        << hosted;
    // Without the cloud header the key must be absent altogether, not empty or null.
    const std::string plain = request_line("x-request-id: req-2\r\n");
    EXPECT_NE(plain.find(R"("request":{"id":"req-2","method":"GET","path":"/missing")"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("cloud_request_id"), std::string::npos) << plain;
    EXPECT_EQ(server.stop(), 0);
}

TEST(JournalServe, DailyChannelWritesTodaysFileUnderTheBasePath) {
    Workdir dir;
    // The .env file is the only configuration source here: env -i below clears the inherited
    // environment apart from PATH, so LOG_CHANNEL and LOG_LEVEL come from the file.
    std::ofstream(dir.path / ".env") << "LOG_CHANNEL=stderr,daily\nLOG_LEVEL=debug\n";
    // A one-shot inspire command is enough to write a log line and exit. Its stdout and stderr are
    // discarded, so the check rests on the daily file alone.
    const std::string command = "cd '" + dir.path.string() + "' && env -i PATH=/usr/bin:/bin '" +
                                std::string(JOURNAL_EXECUTABLE) + "' inspire > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::time_t now = std::time(nullptr);
    char date[16];
    // The file name uses the current date in UTC as YYYY-MM-DD; the 16-byte buffer holds those 10
    // characters plus the terminator.
    std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
    const fs::path file = dir.path / "storage" / "logs" / (std::string("halvern.") + date + ".log");
    ASSERT_TRUE(fs::exists(file)) << file;
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Command finished"), std::string::npos) << text;
}

TEST(JournalServe, RefusesABodyLongerThanItsLimitWith413) {
    Workdir dir;
    Server server(dir.path);
    const int port = port_of(server);
    ASSERT_GT(port, 0);
    // 3 << 20 is 3145728 bytes, past the JSON limit. A two-byte body on the same route reaches
    // routing and gets 404, which shows the 413 comes from size alone.
    EXPECT_TRUE(post(port, "/anything", "application/json", std::string(3 << 20, ' ')).starts_with("HTTP/1.1 413"));
    EXPECT_TRUE(post(port, "/anything", "application/json", "{}").starts_with("HTTP/1.1 404"));
    EXPECT_EQ(server.stop(), 0);
}

TEST(JournalServe, RefusesADeclaredLengthOverTheLimitWithoutWaitingForTheBody) {
    Workdir dir;
    Server server(dir.path);
    const int port = port_of(server);
    ASSERT_GT(port, 0);
    // Only the head is sent: the answer comes from the declared length alone, and a server that
    // waited for the body would never give it.
    const std::string head = "POST /anything HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n";
    // 2097153 is 2 MiB (2097152) plus one byte.
    const std::string refused = send_raw(port, head + "Content-Length: 2097153\r\n\r\n");
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 413 Payload Too Large\r\n")) << refused;
    // The server announces it will close the connection, since the body it did not read is still
    // on the way.
    EXPECT_NE(refused.find("Connection: close\r\n"), std::string::npos) << refused;
    const std::string multipart = "POST /anything HTTP/1.1\r\nHost: localhost\r\n"
                                  "Content-Type: multipart/form-data; boundary=b\r\n";
    // Multipart uploads have a larger limit: 16777217 is 16 MiB plus one byte, and the refusal
    // again comes from the head alone.
    EXPECT_TRUE(send_raw(port, multipart + "Content-Length: 16777217\r\n\r\n").starts_with("HTTP/1.1 413"));
    EXPECT_EQ(server.stop(), 0);
}

TEST(JournalServe, LoadsAMultipartUploadWithItsTextFieldsCleaned) {
    Workdir dir;
    // The echo executable serves /_test/input, which echoes the parsed input as JSON and reports
    // uploaded files in an x-files header.
    Server server(dir.path, {}, INPUT_ECHO_EXECUTABLE);
    const int port = port_of(server);
    ASSERT_GT(port, 0);
    // Three parts with boundary b: a text field with surrounding spaces, an empty text field, and
    // a 300000-byte file part. The body ends with the closing --b--.
    const std::string body =
        "--b\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n  Hello \r\n"
        "--b\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n\r\n"
        "--b\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"a.png\"\r\nContent-Type: text/plain\r\n\r\n" +
        std::string(300000, 'p') + "\r\n--b--\r\n";
    const std::string echoed = post(port, "/_test/input", "multipart/form-data; boundary=b", body);
    EXPECT_TRUE(echoed.starts_with("HTTP/1.1 200")) << echoed;
    EXPECT_NE(echoed.find("x-files: photo=300000\r\n"), std::string::npos) << echoed;
    // Text fields are trimmed ("  Hello " becomes "Hello") and empty ones become null, while the
    // file part is left out of the echoed JSON.
    EXPECT_TRUE(echoed.ends_with(R"({"title":"Hello","note":null})")) << echoed;
    // The first 1000 bytes stop inside the file part with no closing boundary, so the upload is
    // malformed and answers 400.
    const std::string cut = post(port, "/_test/input", "multipart/form-data; boundary=b", body.substr(0, 1000));
    EXPECT_TRUE(cut.starts_with("HTTP/1.1 400")) << cut;
    EXPECT_EQ(server.stop(), 0);
}

TEST(JournalServe, AnswersAMalformedJsonBodyWith400AndCleansTheInput) {
    Workdir dir;
    Server server(dir.path, {}, INPUT_ECHO_EXECUTABLE);
    const int port = port_of(server);
    ASSERT_GT(port, 0);
    // A body cut off after the colon is not valid JSON and answers 400 instead of reaching the
    // route.
    EXPECT_TRUE(post(port, "/_test/input", "application/json", "{\"a\":").starts_with("HTTP/1.1 400"));
    // Strings are trimmed and empty strings become null, but numbers keep their text: 1.50 is
    // echoed as 1.50, not 1.5.
    const std::string echoed = post(port, "/_test/input", "application/json", R"({"a":"  x ","n":1.50,"e":""})");
    EXPECT_TRUE(echoed.starts_with("HTTP/1.1 200")) << echoed;
    EXPECT_TRUE(echoed.ends_with(R"({"a":"x","n":1.50,"e":null})")) << echoed;
    // In form encoding + is a space, so "+a+" is " a " before trimming. t[] collects both values
    // into one array, the empty one as null.
    const std::string form = post(port, "/_test/input", "application/x-www-form-urlencoded", "t[]=+a+&t[]=");
    EXPECT_TRUE(form.ends_with(R"({"t":["a",null]})")) << form;
    EXPECT_EQ(server.stop(), 0);
}

TEST(JournalServe, AnswersErrorPagesWithTheSecurityHeaders) {
    Workdir dir;
    Server server(dir.path);
    const int port = port_of(server);
    ASSERT_GT(port, 0);
    // The same 404 is rendered as the application's HTML page or as JSON, depending on Accept.
    const std::string html = get(port, "/nope", "Accept: text/html\r\n");
    EXPECT_TRUE(html.starts_with("HTTP/1.1 404 Not Found\r\n")) << html;
    EXPECT_NE(html.find("content-type: text/html; charset=utf-8\r\n"), std::string::npos) << html;
    EXPECT_NE(html.find("<title data-inertia=\"title\">Not Found · Halvern</title>"), std::string::npos) << html;
    const std::string json = get(port, "/nope", "Accept: application/json\r\n");
    EXPECT_EQ(body_of(json), R"({"message":"Not Found"})") << json;
    const std::string head = "POST /anything HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n";
    const std::string refused = send_raw(port, head + "Accept: application/json\r\nContent-Length: 2097153\r\n\r\n");
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 413")) << refused;
    EXPECT_EQ(body_of(refused), R"({"message":"The POST data is too large."})") << refused;
    // Past the server's own cap on bodies the answer is the same page.
    const std::string capped = send_raw(port, head + "Accept: application/json\r\nContent-Length: 67108864\r\n\r\n");
    EXPECT_TRUE(capped.starts_with("HTTP/1.1 413")) << capped;
    EXPECT_EQ(body_of(capped), R"({"message":"The POST data is too large."})") << capped;
    // 99999999999 does not fit in 32 bits. With Accept: text/html this refusal is a page titled
    // 413 Content Too Large rather than the application's own page.
    const std::string capped_html = send_raw(port, head + "Accept: text/html\r\nContent-Length: 99999999999\r\n\r\n");
    EXPECT_TRUE(capped_html.starts_with("HTTP/1.1 413")) << capped_html;
    EXPECT_NE(capped_html.find("<title>413 Content Too Large</title>"), std::string::npos) << capped_html;
    // Pointers avoid copying the five responses. Every kind of answer above, both 413 forms
    // included, must carry the same three headers.
    for (const std::string* response : {&html, &json, &refused, &capped, &capped_html}) {
        EXPECT_NE(response->find("x-frame-options: SAMEORIGIN\r\n"), std::string::npos) << *response;
        EXPECT_NE(response->find("x-content-type-options: nosniff\r\n"), std::string::npos) << *response;
        EXPECT_NE(response->find("x-request-id: "), std::string::npos) << *response;
    }
    EXPECT_EQ(server.stop(), 0);
}

TEST(JournalServe, RefusesForeignHostsOutsideTheLocalEnvironment) {
    struct Case {
        std::string environment, host;
        bool refused;
    };
    // Only production checks Host against example.com from APP_URL. A subdomain with an explicit
    // port passes, a name that merely starts with example.com does not, and local accepts any
    // host.
    const Case cases[] = {
        {"production", "evil.test", true},
        {"production", "example.com.evil.test", true},
        {"production", "example.com", false},
        {"production", "shop.example.com:8080", false},
        {"local", "evil.test", false},
    };
    // One server per environment; each pass runs only the cases written for that environment.
    for (const std::string& environment : {std::string("production"), std::string("local")}) {
        Workdir dir;
        Server server(dir.path, {"APP_ENV=" + environment, "APP_URL=http://example.com"});
        const int port = port_of(server);
        ASSERT_GT(port, 0);
        for (const Case& c : cases) {
            if (c.environment != environment) continue;
            SCOPED_TRACE(c.host + " in " + environment);
            // A refused host answers 400 before routing; an accepted one reaches routing, where
            // /nope answers 404.
            const std::string response = send_raw(port, "GET /nope HTTP/1.1\r\nHost: " + c.host +
                                                            "\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
            if (c.refused) {
                EXPECT_TRUE(response.starts_with("HTTP/1.1 400")) << response;
                EXPECT_EQ(body_of(response), R"({"message":"Bad request."})") << response;
            } else {
                EXPECT_TRUE(response.starts_with("HTTP/1.1 404")) << response;
            }
        }
        EXPECT_EQ(server.stop(), 0);
    }
}

TEST(JournalServe, ShowsTheDebugPageForServerErrorsInDebugMode) {
    Workdir dir;
    // Debug mode in the local environment, with the echo executable's /_test/fail route, which
    // fails with a nested error.
    Server server(dir.path, {"APP_ENV=local", "APP_DEBUG=true"}, INPUT_ECHO_EXECUTABLE);
    const int port = port_of(server);
    ASSERT_GT(port, 0);
    // The X-Api-Key value is sent so the test can check that the debug page does not show it.
    const std::string html = get(port, "/_test/fail", "Accept: text/html\r\nX-Api-Key: secret-value\r\n");
    EXPECT_TRUE(html.starts_with("HTTP/1.1 500")) << html;
    // The title joins the outer context and the cause with ": ". The JSON form lists the inner
    // message again under causes.
    EXPECT_NE(html.find("<title>serving the test route: the test route failed</title>"), std::string::npos) << html;
    EXPECT_NE(html.find("Caller location"), std::string::npos) << html;
    EXPECT_EQ(html.find("secret-value"), std::string::npos) << html;
    const std::string json = get(port, "/_test/fail", "Accept: application/json\r\n");
    EXPECT_NE(body_of(json).find(R"({"message":"serving the test route: the test route failed","error":")"),
              std::string::npos)
        << json;
    EXPECT_NE(body_of(json).find(R"("causes":["the test route failed"]})"), std::string::npos) << json;
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
