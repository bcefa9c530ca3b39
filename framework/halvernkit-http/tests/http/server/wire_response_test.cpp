#include "http/server/wire_response.hpp"

#include <halvern/http/has_body.hpp>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace halvern::http::server {
namespace {

namespace bhttp = boost::beast::http;
using response::Response;

constexpr std::string_view kDate = "Wed, 16 Dec 2026 06:00:00 GMT";

// What the connection sent for a response before it laid responses out itself: a Beast message
// built from it, written by Beast's serializer.
std::string through_beast(Response response, unsigned version, bool keep_alive, bool head) {
    bhttp::response<bhttp::string_body> out;
    out.version(version);
    out.result(response.status());
    bool framed = false;
    bool dated = false;
    for (const auto& entry : response.headers()) {
        if (entry.name == "connection") continue;
        framed = framed || entry.name == "content-length" || entry.name == "transfer-encoding";
        dated = dated || entry.name == "date";
        out.insert(entry.name, entry.value);
    }
    if (!dated) out.set(bhttp::field::date, kDate);
    out.keep_alive(keep_alive);
    if (http::has_body(response.status())) {
        out.body() = response.take_body();
        if (!framed) {
            if (head) out.content_length(out.body().size());
            else out.prepare_payload();
        }
    }
    bhttp::response_serializer<bhttp::string_body> serializer(out);
    serializer.split(head);
    std::string wire;
    boost::system::error_code ec;
    auto written = [&] { return head ? serializer.is_header_done() : serializer.is_done(); };
    while (!written()) {
        serializer.next(ec, [&](boost::system::error_code&, const auto& buffers) {
            wire += boost::beast::buffers_to_string(buffers);
            serializer.consume(boost::beast::buffer_bytes(buffers));
        });
    }
    return wire;
}

struct Case {
    const char* name;
    std::uint16_t status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

TEST(WireResponse, LaysOutTheBytesBeastsSerializerWrote) {
    const Case cases[] = {
        {"plain text", 200, {{"content-type", "text/plain; charset=utf-8"}}, "hello"},
        {"empty body", 404, {{"content-type", "application/json"}}, ""},
        {"no body allowed", 204, {{"x-a", "1"}}, "dropped"},
        {"not modified", 304, {{"etag", "\"v1\""}}, ""},
        {"repeated names join their first line", 200, {{"vary", "a"}, {"x-b", "1"}, {"vary", "b"}, {"x-b", "2"}}, "x"},
        {"values trimmed", 200, {{"x-pad", " \t v w \t"}, {"x-empty", "  "}}, "x"},
        {"own connection lines dropped", 200, {{"connection", "close"}, {"x-a", "1"}}, "x"},
        {"own date kept", 200, {{"date", "yesterday"}}, "x"},
        {"own length kept", 200, {{"content-length", "3"}}, "abc"},
        {"unknown status", 599, {}, "x"},
        {"short status", 42, {}, "x"},
    };
    for (const Case& c : cases) {
        for (unsigned version : {10u, 11u}) {
            for (bool keep_alive : {false, true}) {
                for (bool head : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << c.name << " v" << version << " keep-alive " << keep_alive
                                                      << " head " << head);
                    Response response(c.status, c.body);
                    for (const auto& [name, value] : c.headers) response.headers().append(name, value);
                    std::string expected = through_beast(response, version, keep_alive, head);
                    auto wire = wire_response(response, version, keep_alive, kDate);
                    ASSERT_TRUE(wire.has_value());
                    EXPECT_EQ(head ? wire->head : wire->head + wire->body, expected);
                }
            }
        }
    }
}

TEST(WireResponse, ReadsAsHttp) {
    Response response = Response::text(200, "hello");
    auto wire = wire_response(response, 11, false, kDate);
    ASSERT_TRUE(wire.has_value());
    EXPECT_EQ(wire->head,
              "HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\nDate: Wed, 16 Dec 2026 06:00:00 GMT\r\n"
              "Connection: close\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(wire->body, "hello");
}

TEST(WireResponse, LeavesToBeastWhatOnlyItsMessageHandles) {
    Response chunked(200, "body");
    chunked.headers().append("transfer-encoding", "chunked");
    Response huge(200, "body");
    huge.headers().append("x-huge", std::string(70'000, 'v'));
    Response wide(1000, "body");
    for (Response* response : {&chunked, &huge, &wide}) {
        EXPECT_FALSE(wire_response(*response, 11, true, kDate).has_value());
        EXPECT_EQ(response->body(), "body");
    }
}

}  // namespace
}  // namespace halvern::http::server
