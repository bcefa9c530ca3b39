/*
 * Checks the exact bytes that `wire_response` produces for a `Response`, given the HTTP version,
 * whether the connection stays open, and a date string. Each table row names a response and gives
 * the exact head and body text expected, and the single loop builds the response, lays it out and
 * compares both parts. The rows pin down which lines the server adds (Date, Content-Length,
 * Connection), which lines from the response it drops or keeps, and how the status line is chosen.
 */
#include "http/server/wire_response.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace halvern::http::server {
namespace {

using response::Response;

// A fixed date is passed in so that the expected heads are exact. A "Date:" line with it is added
// only when the response has no date line of its own.
constexpr std::string_view kDate = "Wed, 16 Dec 2026 06:00:00 GMT";

// `version` 11 or 10 selects "HTTP/1.1" or "HTTP/1.0" on the status line, as the expected heads
// show.
struct Case {
    const char* name;
    std::uint16_t status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    unsigned version;
    bool keep_alive;
    std::string head;   // what goes out before the body
    std::string sent;   // the body that follows it
};

// The Connection line is added only when it differs from the version's default: "close" for
// HTTP/1.1, "keep-alive" for HTTP/1.0. Statuses 204 and 304 get no length line, and 204 drops its
// body. Repeated names are grouped at the place of their first line. Values lose surrounding
// spaces and tabs. The response's own connection and transfer-encoding lines are dropped, but its
// own date and content-length lines replace the generated ones. Status 299 gets an empty reason
// phrase, 1000 is replaced by 500, and a 70,000-byte value (over 64 KiB) goes out whole.
TEST(WireResponse, LaysOutEveryResponse) {
    const std::string date = "Date: " + std::string(kDate) + "\r\n";
    const std::string long_value(70'000, 'v');
    const Case cases[] = {
        {"kept alive", 200, {{"content-type", "text/plain"}}, "hello", 11, true,
         "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\n" + date + "Content-Length: 5\r\n\r\n", "hello"},
        {"closing", 200, {{"content-type", "text/plain"}}, "hello", 11, false,
         "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\n" + date + "Connection: close\r\nContent-Length: 5\r\n\r\n",
         "hello"},
        {"HTTP/1.0 kept alive", 200, {}, "hello", 10, true,
         "HTTP/1.0 200 OK\r\n" + date + "Connection: keep-alive\r\nContent-Length: 5\r\n\r\n", "hello"},
        {"HTTP/1.0 closing", 200, {}, "hello", 10, false, "HTTP/1.0 200 OK\r\n" + date + "Content-Length: 5\r\n\r\n",
         "hello"},
        {"empty body", 404, {{"content-type", "application/json"}}, "", 11, true,
         "HTTP/1.1 404 Not Found\r\ncontent-type: application/json\r\n" + date + "Content-Length: 0\r\n\r\n", ""},
        {"no body allowed", 204, {{"x-a", "1"}}, "dropped", 11, true, "HTTP/1.1 204 No Content\r\nx-a: 1\r\n" + date + "\r\n",
         ""},
        {"not modified", 304, {{"etag", "\"v1\""}}, "", 11, false,
         "HTTP/1.1 304 Not Modified\r\netag: \"v1\"\r\n" + date + "Connection: close\r\n\r\n", ""},
        {"repeated names join their first line", 200, {{"vary", "a"}, {"x-b", "1"}, {"vary", "b"}, {"x-b", "2"}}, "x", 11,
         true, "HTTP/1.1 200 OK\r\nvary: a\r\nvary: b\r\nx-b: 1\r\nx-b: 2\r\n" + date + "Content-Length: 1\r\n\r\n", "x"},
        {"values trimmed", 200, {{"x-pad", " \t v w \t"}, {"x-empty", "  "}}, "x", 11, true,
         "HTTP/1.1 200 OK\r\nx-pad: v w\r\nx-empty: \r\n" + date + "Content-Length: 1\r\n\r\n", "x"},
        {"own framing and connection lines dropped", 200,
         {{"connection", "keep-alive"}, {"transfer-encoding", "chunked"}, {"x-a", "1"}}, "body", 11, false,
         "HTTP/1.1 200 OK\r\nx-a: 1\r\n" + date + "Connection: close\r\nContent-Length: 4\r\n\r\n", "body"},
        {"own date kept", 200, {{"date", "yesterday"}}, "x", 11, true,
         "HTTP/1.1 200 OK\r\ndate: yesterday\r\nContent-Length: 1\r\n\r\n", "x"},
        {"own length kept", 200, {{"content-length", "3"}}, "abc", 11, true,
         "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n" + date + "\r\n", "abc"},
        {"a status without a name", 299, {}, "x", 11, true, "HTTP/1.1 299 \r\n" + date + "Content-Length: 1\r\n\r\n",
         "x"},
        {"a status too long for the line", 1000, {}, "x", 11, true,
         "HTTP/1.1 500 Internal Server Error\r\n" + date + "Content-Length: 1\r\n\r\n", "x"},
        {"a line of any length", 200, {{"x-long", long_value}}, "x", 11, true,
         "HTTP/1.1 200 OK\r\nx-long: " + long_value + "\r\n" + date + "Content-Length: 1\r\n\r\n", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `Response(status, body)` is built without headers, so only the lines appended next and
        // the generated lines can appear.
        Response response(c.status, c.body);
        for (const auto& [name, value] : c.headers) response.headers().append(name, value);
        WireResponse wire = wire_response(response, c.version, c.keep_alive, kDate);
        EXPECT_EQ(wire.head, c.head);
        EXPECT_EQ(wire.body, c.sent);
    }
}

}  // namespace
}  // namespace halvern::http::server
