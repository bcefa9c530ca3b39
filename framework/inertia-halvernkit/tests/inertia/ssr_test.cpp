/*
 * Tests the server-side rendering gateway in three parts. The first is how it decides whether and
 * where to ask for a render: except patterns, the hot file, the bundle, and what it remembers
 * between looks. The second is how parse_response reads the renderer's answer. The third is how
 * render posts a page and falls back when the renderer fails. FakeServer listens on a loopback
 * port the system picks, serves connections on its own thread, records each raw request and
 * answers with a fixed HTTP text. render_with runs gateway.render inside a testkit App. A trace
 * Capture collects the "inertia::ssr" events so that each failure's level and wording can be
 * checked.
 */
#include <halvern/inertia/page.hpp>
#include <halvern/inertia/ssr.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/testkit/temp_dir.hpp>
#include <halvern/trace/capture.hpp>

#include "support/requests.hpp"
#include "support/values.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using halvern::inertia::ssr::SsrGateway;
using halvern::inertia::ssr::parse_response;
using SsrResponse = halvern::inertia::ssr::Response;
using halvern::inertia::test::make_request;
namespace asio = boost::asio;


TEST(SsrGateway, ExceptPatterns) {
    SsrGateway gateway = SsrGateway().except({"admin/*", "/about"});
    EXPECT_TRUE(gateway.is_excepted("/admin/users"));
    EXPECT_FALSE(gateway.is_excepted("/administrator"));
    EXPECT_TRUE(gateway.is_excepted("/about"));
    EXPECT_TRUE(gateway.is_excepted("//about"));
    EXPECT_FALSE(gateway.is_excepted("/about/team"));
}

// The hot file takes precedence over the bundle. A present bundle, or no bundle configured at all,
// leads to the fixed render address. A configured bundle that is missing means no render is asked.
TEST(SsrGateway, EndpointChoice) {
    halvern::testkit::TempDir dir;
    std::string hot = (dir / "hot").string();
    std::string bundle = (dir / "app.js").string();
    auto request = make_request("GET", "/posts?page=2");

    // Neither file: nothing is asked.
    EXPECT_EQ(SsrGateway().hot_file(hot).bundle(bundle).fresh(true).endpoint(request), std::nullopt);
    // The bundle: the rendering server.
    halvern::inertia::test::write_file(bundle, "x");
    // The bundle only has to exist; its content "x" is never read.
    EXPECT_EQ(SsrGateway().hot_file(hot).bundle(bundle).fresh(true).endpoint(request),
              std::optional<std::string>("http://127.0.0.1:13714/render"));
    // No bundle expected at all.
    EXPECT_EQ(SsrGateway().endpoint(request), std::optional<std::string>("http://127.0.0.1:13714/render"));
    // The development server while its hot file is there.
    halvern::inertia::test::write_file(hot, "  http://localhost:5173//\n");
    EXPECT_EQ(SsrGateway().hot_file(hot).bundle(bundle).fresh(true).endpoint(request),
              std::optional<std::string>("http://localhost:5173/__inertia_ssr"));
    // Excepted by the path without its query.
    EXPECT_EQ(SsrGateway().hot_file(hot).fresh(true).except({"/posts"}).endpoint(request), std::nullopt);

    // Without fresh the first look is kept: the hot file seen stays, the bundle missed stays missing.
    std::string late = (dir / "late.js").string();
    // This file holds an address for a port nothing listens on; only the endpoint text is
    // compared, so nothing is contacted.
    std::string gone = (dir / "gone").string();
    halvern::inertia::test::write_file(gone, "http://127.0.0.1:1");
    // This first look records late.js as missing.
    EXPECT_EQ(SsrGateway().bundle(late).endpoint(request), std::nullopt);
    EXPECT_EQ(SsrGateway().hot_file(gone).endpoint(request), std::optional<std::string>("http://127.0.0.1:1/__inertia_ssr"));
    halvern::inertia::test::write_file(late, "x");
    std::filesystem::remove(gone);
    // A new gateway still reuses the earlier answer for the same path, so the remembered state
    // reaches beyond one gateway object. Writing late.js and removing gone change nothing here.
    EXPECT_EQ(SsrGateway().bundle(late).endpoint(request), std::nullopt);
    EXPECT_EQ(SsrGateway().hot_file(gone).endpoint(request), std::optional<std::string>("http://127.0.0.1:1/__inertia_ssr"));
    // fresh(true) looks at the files again and now finds the bundle.
    EXPECT_EQ(SsrGateway().bundle(late).fresh(true).endpoint(request), std::optional<std::string>("http://127.0.0.1:13714/render"));
}

// parse_response accepts two forms. One is an object with a "head" array and a "body" string,
// where missing members are empty and extra keys are ignored. The other is an array [head, body],
// where the body may be left out. Wrong member types, duplicate keys, scalars and text that is not
// JSON all fail.
TEST(SsrResponse, ReadsAnObjectOrAnArray) {
    struct Case {
        const char* text;
        std::optional<SsrResponse> expected;
    };
    const Case cases[] = {
        {"{}", SsrResponse{}},
        {R"({"head":["<title>a</title>"],"body":"<div></div>","extra":1})", SsrResponse{{"<title>a</title>"}, "<div></div>"}},
        {R"([["<title>a</title>"]])", SsrResponse{{"<title>a</title>"}, ""}},
        {R"([[],"b"])", SsrResponse{{}, "b"}},
        {R"({"head":"x"})", std::nullopt},
        {R"({"body":"a","body":"b"})", std::nullopt},
        {"42", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) {
        auto read = parse_response(c.text);
        EXPECT_EQ(read.has_value(), c.expected.has_value()) << c.text;
        if (read && c.expected) {
            EXPECT_EQ(*read, *c.expected) << c.text;
        }
    }
    auto wrong = parse_response("42");
    ASSERT_FALSE(wrong);
    // A failure's formatted error names the type being read.
    EXPECT_NE(fmt::format("{}", wrong.error()).find("struct Response"), std::string::npos);
}

// A rendering process on 127.0.0.1 that answers every connection with `reply` and keeps what it
// was sent.
class FakeServer {
public:
    // Binding to port 0 lets the system pick a free port. acceptor_ is declared after io_, and
    // thread_ last, so the listener exists before serve starts.
    explicit FakeServer(std::string reply) : reply_(std::move(reply)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] { serve(); });
    }
    // accept blocks, so the destructor connects a throwaway socket to wake it. serve then sees
    // stopping_ and returns. Without this connection, join would wait forever.
    ~FakeServer() {
        stopping_ = true;
        boost::system::error_code ignored;
        asio::ip::tcp::socket poke(io_);
        poke.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Serves one connection at a time. Each one reads a request's headers and its Content-Length
    // body, records it and writes reply_. The socket closes when it leaves scope at the end of the
    // iteration.
    void serve() {
        while (true) {
            asio::ip::tcp::socket socket(io_);
            boost::system::error_code error;
            acceptor_.accept(socket, error);
            if (error || stopping_) return;
            asio::streambuf buffer;
            // read_until may read past the blank line into the buffer. So head is the header
            // length including "\r\n\r\n", while text holds every byte received so far.
            std::size_t head = asio::read_until(socket, buffer, "\r\n\r\n", error);
            if (error) continue;
            std::string text(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
            std::size_t length = 0;
            // Header names in any case.
            std::string lower = text;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The name is found in the lowercased copy, and the digits are read from the original
            // at the same offset; 16 is the length of "content-length: ". stoul stops at the "\r".
            // With no such header the length stays 0.
            if (auto at = lower.find("content-length: "); at != std::string::npos) length = std::stoul(text.substr(at + 16));
            // Reads until the headers and the full body are in hand. For example, head 120 and
            // length 58 keep reading until text has 178 bytes.
            while (text.size() < head + length) {
                char chunk[4096];
                std::size_t n = socket.read_some(asio::buffer(chunk), error);
                if (error) break;
                text.append(chunk, n);
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(text);
            }
            asio::write(socket, asio::buffer(reply_), error);
        }
    }

    std::string reply_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    // Atomic because the destructor sets it on the test thread while serve reads it on the server
    // thread.
    std::atomic<bool> stopping_{false};
    // Guards requests_ between the server thread and requests(). It is mutable so that the const
    // getter can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// Content-Length is the body's byte count; for "render crashed" that is 14.
std::string http_reply(int status, std::string_view body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// Leaves every other field at its default, which is why the posted JSON below shows props {} and
// version "".
halvern::inertia::page::Page sample_page() {
    halvern::inertia::page::Page page;
    page.component = "Error";
    page.url = "/nope";
    return page;
}

std::optional<SsrResponse> render_with(const SsrGateway& gateway) {
    auto request = make_request("GET", "/nope");
    auto page = sample_page();
    // The outgoing client works inside the application, as the gateway does on a request's task.
    return halvern::testkit::App().run(gateway.render(page, request));
}

// A successful render is a single POST to /render with a JSON content type, checked
// case-insensitively, and the page object as its body. It logs nothing.
TEST(SsrGateway, PostsThePageAndReadsTheAnswer) {
    FakeServer server(http_reply(200, R"({"head":["<title>x</title>"],"body":"<div id=\"app\">ssr</div>"})"));
    halvern::trace::fakes::Capture capture;
    std::optional<SsrResponse> rendered = render_with(SsrGateway().url(server.url()));
    ASSERT_TRUE(rendered);
    EXPECT_EQ(*rendered, (SsrResponse{{"<title>x</title>"}, "<div id=\"app\">ssr</div>"}));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("POST /render HTTP/1.1\r\n"));
    std::string lower = requests[0];
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(lower.find("\r\ncontent-type: application/json\r\n"), std::string::npos) << requests[0];
    EXPECT_TRUE(requests[0].ends_with(R"({"component":"Error","props":{},"url":"/nope","version":""})"));
    EXPECT_TRUE(capture.events("inertia::ssr").empty());
}

// A 500 is logged at error level with the response body as its "error" field. A 200 whose body is
// not a valid answer is logged as an invalid response. Both fall back by returning nullopt.
TEST(SsrGateway, FailuresFallBackToTheClientWithTheirLogs) {
    halvern::trace::fakes::Capture capture;
    {
        FakeServer server(http_reply(500, "render crashed"));
        EXPECT_FALSE(render_with(SsrGateway().url(server.url())));
    }
    {
        FakeServer server(http_reply(200, "<html>"));
        EXPECT_FALSE(render_with(SsrGateway().url(server.url())));
    }
    auto events = capture.events("inertia::ssr");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, halvern::trace::Level::error);
    EXPECT_EQ(events[0].message(), "Inertia SSR failed; rendering on the client");
    EXPECT_EQ(*halvern::trace::text_of(events[0].field("error")), "render crashed");
    EXPECT_EQ(events[1].message(), "invalid Inertia SSR response; rendering on the client");
}

TEST(SsrGateway, AnUnreachableServerWarnsOnceThenLogsAtDebug) {
    std::string url;
    {
        // A port that was just free: nothing listens there now.
        asio::io_context io;
        // The acceptor is released at the end of this block, so connecting to the port later is
        // refused.
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    }
    halvern::trace::fakes::Capture capture;
    // The warning is given only once, even by separate gateway objects; the second failure is
    // logged at debug level.
    EXPECT_FALSE(render_with(SsrGateway().url(url)));
    EXPECT_FALSE(render_with(SsrGateway().url(url)));
    auto events = capture.events("inertia::ssr");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, halvern::trace::Level::warn);
    EXPECT_EQ(events[0].message(), "the Inertia SSR server is unreachable; rendering on the client");
    EXPECT_EQ(*halvern::trace::text_of(events[0].field("url")), url + "/render");
    EXPECT_EQ(events[1].level, halvern::trace::Level::debug);
    EXPECT_EQ(events[1].message(), "the Inertia SSR server is unreachable");
}

}  // namespace
