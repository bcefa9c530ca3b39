/*
 * Integration tests that run a real `Server` on a loopback port and talk to it with a raw-bytes
 * test `Client`. `start` binds, records the port and spawns `run` on the fixture's runtime.
 * `handle` answers by path, and `stop`/`run_result` shut down and wait for `run` within the
 * client's patience. Tests cover reuse of one connection, framing and host checks, the body cap,
 * 100-continue, connection permits, deadlines and shutdown. `TearDown` cuts every connection and
 * opens the gate, so a handler still parked on "/slow" lets `run` end.
 */
#include <halvern/http/server.hpp>

#include "support/http/client.hpp"

#include <halvern/task/race.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/spawn.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <fmt/format.h>
#include <future>
#include <optional>

namespace {

namespace asio = boost::asio;
namespace server = halvern::http::server;
using halvern::http::request::Request;
using halvern::http::response::Response;
using halvern::testing_http::Client;
namespace task = halvern::task;
using Gate = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// A server on 127.0.0.1 with an ephemeral port, running on a runtime of its own. "/slow" waits for
// the gate; every other path echoes what the server read.
class ServerFixture : public ::testing::Test {
protected:
    // Far more than the kernel buffers on a connection whose client takes 4 KiB at a time.
    static constexpr std::size_t kBigBody = std::size_t{8} << 20;

    // Port 0 lets the system pick a free port, which is read back into `port_`. `run` is spawned
    // rather than awaited so that `start` returns while serving continues, and `run_` keeps the
    // handle for the later join. The ASSERT only returns from `start`, leaving `run_` invalid.
    void start(server::Options options = {}) {
        auto bound = runtime_.block_on(server::Server::bind("127.0.0.1", 0, options));
        ASSERT_TRUE(bound.has_value()) << bound.error().to_string();
        server_.emplace(std::move(*bound));
        port_ = server_->local_address().port;
        server::Service service = [this](Request request) { return handle(std::move(request)); };
        run_ = task::spawn_on(runtime_, nullptr, server_->run(std::move(service)));
    }

    // Routes: "/big" answers 8 MiB of 'x', "/slow" parks on the gate, and "/unread" answers
    // without touching the body. Every other path reads the whole body and echoes "METHOD path
    // peer vVERSION [body] host=HOST", with "-" when there is no Host. `max_open_` keeps the
    // largest number of open connections seen while any handler ran.
    task::Task<Response> handle(Request request) {
        max_open_ = std::max(max_open_.load(), server_->open_connections());
        if (request.path() == "/big") co_return Response::text(200, std::string(kBigBody, 'x'));
        if (request.path() == "/slow") {
            // Tells the test thread that a "/slow" request is inside the handler, so a shutdown or
            // cut made afterwards finds it in flight.
            entered_.set_value();
            // `as_tuple` delivers the channel's outcome as a value instead of throwing, so a cut
            // connection or closed channel does not end the handler with an exception.
            co_await gate_.async_receive(asio::as_tuple(asio::use_awaitable));
            co_return Response::text(200, "slow done");
        }
        if (request.path() == "/unread") co_return Response::text(200, "unread");
        // No limit of its own is given, so a failure against the server's `max_body_bytes` comes
        // back as a length-limit error. `find_length_limit` pulls that limit out to build the 413
        // text, for example "POST /declared over 10 bytes". Any other read error gets a bare 400.
        auto body = co_await halvern::http::body::read_all(request.body(), std::nullopt);
        if (!body) {
            const auto* passed = halvern::http::body::find_length_limit(body.error());
            if (passed == nullptr) co_return Response(400);
            co_return Response::text(413,
                                     fmt::format("{} {} over {} bytes", request.method(), request.path(), passed->limit));
        }
        std::string peer = request.peer() ? request.peer()->ip.to_string() : "none";
        auto response = Response::text(200, fmt::format("{} {} {} v{} [{}] host={}", request.method(), request.path(),
                                                        peer, request.version(), *body,
                                                        request.headers().get("HOST").value_or("-")));
        // The header asks the server to close the connection after this answer;
        // `ClosesAfterAResponseThatAsksTo` checks that it does.
        if (request.path() == "/close") response.set_header("Connection", "close");
        co_return response;
    }

    // How `run` ended: true for success, false too when it hasn't ended within the client's
    // patience (a connection that is never closed).
    bool run_result() {
        // `run` is raced against a sleep of `Client::kPatience`; index 0 means `run` ended first.
        // It counts as success only when the join's result holds its first alternative and that
        // `Result` has a value.
        auto raced = runtime_.block_on(task::race(run_.join(), task::sleep_for(Client::kPatience)));
        if (raced.index() != 0) return false;
        const auto* result = std::get_if<0>(&std::get<0>(raced));
        return result != nullptr && result->has_value();
    }

    // Sends `raw` on a connection of its own: the answer is `status`, then the server closes.
    void expect_refused(const std::string& raw, unsigned status) {
        // A fresh connection for each refusal, because the server closes it after answering.
        Client client(port_);
        client.send(raw);
        auto reply = client.receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, status);
        EXPECT_TRUE(client.closed_by_server());
    }

    // `shutdown` is the graceful stop; the result reports whether `run` then ended in success
    // within the patience.
    bool stop() {
        server_->shutdown();
        return run_result();
    }

    // Runs only if `start` got as far as spawning `run`. Cutting connections and sending on the
    // gate (capacity 1, so `try_send` never blocks) free any connection or handler that would
    // otherwise keep `run` alive. The wait is bounded by the client's patience.
    void TearDown() override {
        if (run_.valid()) {
            server_->close_connections();
            gate_.try_send(boost::system::error_code{});
            (void)run_result();
        }
    }

    // Three workers let handlers, connections and the accept loop run while `block_on` is used
    // from the test thread.
    task::Runtime runtime_{task::RuntimeOptions{.workers = 3, .blocking_threads = 1}};
    Gate gate_{runtime_.next_worker().get_executor(), 1};
    // A promise is set only once, so at most one "/slow" request per test may signal it.
    std::promise<void> entered_;
    std::optional<server::Server> server_;
    task::JoinHandle<halvern::Result<>> run_;
    std::uint16_t port_ = 0;
    // Atomic because handlers on worker threads write it while the test thread reads it.
    std::atomic<std::size_t> max_open_{0};
};

TEST_F(ServerFixture, ServesSeveralRequestsOnOneConnection) {
    start();
    EXPECT_NE(port_, 0);
    Client client(port_);
    auto first = client.request("GET", "/a?x=1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200u);
    EXPECT_EQ(first->body, "GET /a 127.0.0.1 v11 [] host=127.0.0.1");
    EXPECT_EQ(first->header("content-type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(first->header("date").has_value());

    client.send("POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello");
    auto second = client.receive();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "POST /b 127.0.0.1 v11 [hello] host=h");
    EXPECT_TRUE(stop());
}

// The 8 MiB answer cannot fit in the socket buffers while the client drains 4 KiB at a time, so
// the server must finish the write in many parts. The next request on the same connection then
// proves that the response's framing ended where its length said.
TEST_F(ServerFixture, WritesWholeAResponseTheSocketCantTakeAtOnceAndServesTheNext) {
    start();
    // A small receive buffer: most of the body waits for the client, and the write for room.
    Client client(port_, 4096);
    auto big = client.request("GET", "/big");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 200u);
    EXPECT_EQ(big->header("content-length"), std::to_string(kBigBody));
    EXPECT_EQ(big->body.size(), kBigBody);
    EXPECT_EQ(big->body.find_first_not_of('x'), std::string::npos);
    auto next = client.request("GET", "/next");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "GET /next 127.0.0.1 v11 [] host=127.0.0.1");
    EXPECT_TRUE(stop());
}

TEST_F(ServerFixture, AnswersHeadWithTheLengthButNoBody) {
    start();
    Client client(port_);
    auto reply = client.request("HEAD", "/h");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header("content-length"), std::to_string(std::string("HEAD /h 127.0.0.1 v11 [] host=127.0.0.1").size()));
    EXPECT_EQ(reply->body, "");
    // A correct reply here shows that no stray body bytes were left on the connection after the
    // HEAD answer.
    auto next = client.request("GET", "/after");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "GET /after 127.0.0.1 v11 [] host=127.0.0.1");
}

TEST_F(ServerFixture, ClosesAfterAResponseThatAsksTo) {
    start();
    Client client(port_);
    auto reply = client.request("GET", "/close");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header("connection"), "close");
    EXPECT_TRUE(client.closed_by_server());
}

// `max_header_bytes` of 1024 makes the 2000-byte header value a 431. A request line that isn't
// HTTP and a chunk size of "zz" each give 400. `expect_refused` also checks that the server closes
// afterwards.
TEST_F(ServerFixture, RejectsUnreadableRequests) {
    struct Case {
        const char* name;
        std::string raw;
        unsigned status;
    };
    const Case cases[] = {
        {"garbage", "NOT HTTP AT ALL\r\n\r\n", 400},
        {"head too large", "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(2000, 'x') + "\r\n\r\n", 431},
        {"malformed chunk", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
    };
    server::Options options;
    options.max_header_bytes = 1024;
    start(options);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(c.raw, c.status);
    }
}

// The service answers a body over the server's cap as it answers any body over a limit: its
// read fails with the limit passed. None of it is taken, and the connection closes afterwards.
TEST_F(ServerFixture, LeavesABodyOverTheCapToTheServiceAndClosesAfterItsAnswer) {
    // The cap is 10 bytes. A declared length of 11 is answered without waiting for the body. With
    // Expect: 100-continue and a huge length, the 413 comes without any interim 100. A chunked
    // body whose first chunk is "b" (hex 11) passes the cap part way through.
    const std::string chunked = "POST /chunked HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* name;
        std::string raw;
        std::string answer;
    };
    const Case cases[] = {
        // Only the head is sent: a server that waited for the body would never answer.
        {"declared", "POST /declared HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\n",
         "POST /declared over 10 bytes"},
        {"declared and waiting to continue",
         "PUT /declared HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 99999999999\r\n\r\n",
         "PUT /declared over 10 bytes"},
        {"chunked, with the head", chunked + "b\r\n0123456789a\r\n0\r\n\r\n", "POST /chunked over 10 bytes"},
    };
    server::Options options;
    options.max_body_bytes = 10;
    start(options);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(port_);
        client.send(c.raw);
        auto reply = client.receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 413u);
        EXPECT_EQ(reply->body, c.answer);
        EXPECT_EQ(reply->header("connection"), "close");
        EXPECT_TRUE(client.closed_by_server());
    }
    // A body of the cap's length is read as any other.
    Client client(port_);
    client.send("POST /fits HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789");
    auto reply = client.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "POST /fits 127.0.0.1 v11 [0123456789] host=h");
}

TEST_F(ServerFixture, SendsContinueBeforeReadingAnExpectedBody) {
    start();
    Client client(port_);
    // Only the head is sent first. The 100 reply must arrive before the client sends the two body
    // bytes.
    client.send("PUT /up HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    auto interim = client.receive();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100u);
    client.send("ok");
    auto reply = client.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "PUT /up 127.0.0.1 v11 [ok] host=h");
}

// The handler never reads the body, so neither the 100 nor the 1,000,000 bytes are needed. The
// server answers and then closes, because unread body bytes could still arrive.
TEST_F(ServerFixture, AnswersWithoutTakingABodyNobodyReadsAndThenCloses) {
    start();
    Client client(port_);
    // Neither the interim answer nor the body: the handler answers from the head alone.
    client.send("POST /unread HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 1000000\r\n\r\n");
    auto reply = client.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    EXPECT_EQ(reply->body, "unread");
    EXPECT_TRUE(client.closed_by_server());
}

// Here all 2 body bytes came with the head, so the server can skip them and keep serving the
// connection.
TEST_F(ServerFixture, KeepsTheConnectionWhenAnUnreadBodyHasArrivedWhole) {
    start();
    Client client(port_);
    client.send("POST /unread HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok");
    auto first = client.receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "unread");
    auto second = client.request("GET", "/next");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "GET /next 127.0.0.1 v11 [] host=127.0.0.1");
}

// With one permit, the second connection's request is served only after the first client is
// destroyed (hence the `unique_ptr`). `max_open_` staying 1 shows no handler ever saw two
// connections open.
TEST_F(ServerFixture, ServesOneConnectionAtATimeWithOnePermit) {
    server::Options options;
    options.max_connections = 1;
    start(options);
    auto first = std::make_unique<Client>(port_);
    ASSERT_TRUE(first->request("GET", "/one"));
    Client second(port_);
    second.send("GET /two HTTP/1.1\r\nHost: h\r\n\r\n");
    first.reset();
    auto reply = second.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "GET /two 127.0.0.1 v11 [] host=h");
    EXPECT_EQ(max_open_.load(), 1u);
}

TEST_F(ServerFixture, StopsGracefullyLettingTheRequestInFlightFinish) {
    server::Options options;
    options.linger_timeout = std::chrono::milliseconds(50);
    // A short linger keeps the wait for closed connections brief.
    start(options);
    Client idle(port_);
    ASSERT_TRUE(idle.request("GET", "/first"));
    Client busy(port_);
    busy.send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
    entered_.get_future().wait();

    // The idle connection has no request in flight, so the shutdown closes it at once. The busy
    // one keeps going until its handler answers.
    server_->shutdown();
    EXPECT_TRUE(idle.closed_by_server());

    // Releasing the gate lets "/slow" finish. Its answer carries Connection: close because the
    // server is stopping, and afterwards the listener is gone, so a new connection attempt throws.
    gate_.try_send(boost::system::error_code{});
    auto reply = busy.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "slow done");
    EXPECT_EQ(reply->header("connection"), "close");
    EXPECT_TRUE(busy.closed_by_server());
    EXPECT_TRUE(run_result());
    EXPECT_THROW(Client late(port_), boost::system::system_error);
}

// `close_connections` drops the busy connection with no answer. The gate is released afterwards so
// the parked handler can return, and `run` still ends in success.
TEST_F(ServerFixture, CutsOffConnectionsOnRequest) {
    start();
    Client busy(port_);
    busy.send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
    entered_.get_future().wait();
    server_->close_connections();
    EXPECT_FALSE(busy.receive().has_value());
    gate_.try_send(boost::system::error_code{});
    EXPECT_TRUE(run_result());
}

// Short deadlines, so that a test waits for a cut no longer than it must.
server::Options quick_options() {
    server::Options options;
    options.inactivity_timeout = std::chrono::milliseconds(50);
    options.linger_timeout = std::chrono::milliseconds(50);
    return options;
}

// Only 3 of the 10 declared bytes are sent, so the inactivity deadline cuts the connection. With a
// single permit, serving the next client proves the cut connection gave its permit back.
TEST_F(ServerFixture, CutsAStalledBodyAndFreesItsPermit) {
    auto options = quick_options();
    options.max_connections = 1;
    start(options);
    Client stalled(port_);
    stalled.send("POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc");
    EXPECT_TRUE(stalled.closed_by_server());
    Client next(port_);
    auto reply = next.request("GET", "/next");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "GET /next 127.0.0.1 v11 [] host=127.0.0.1");
}

// The reader never drains the 8 MiB answer. `run` can end only after the write deadline cuts that
// connection, and the reader then collects fewer bytes than the whole body.
TEST_F(ServerFixture, CutsAClientThatStopsReadingItsResponse) {
    start(quick_options());
    Client reader(port_, 4096);
    ASSERT_TRUE(reader.request("GET", "/first"));
    reader.send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
    // Busy connections outlive a stop; this one ends only when its write deadline cuts it.
    server_->shutdown();
    EXPECT_TRUE(run_result());
    auto received = reader.read_to_end();
    ASSERT_TRUE(received);
    EXPECT_LT(*received, kBigBody);
}

struct RejectCase {
    const char* name;
    std::string raw;
    unsigned status;
};

// Each request is followed by bytes that must never be served as a request of their own.
TEST_F(ServerFixture, RejectsFramingThatCouldSmuggleARequest) {
    const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
    // Transfer-Encoding is accepted only as a single "chunked" listed last, without parameters, in
    // HTTP/1.1, and never together with Content-Length in either order. Lengths must agree. "gzip,
    // chunked" is well framed but uses a coding the server does not decode, hence 501 rather than
    // 400.
    const RejectCase cases[] = {
        {"unknown coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: xchunked\r\n\r\n", 400},
        {"identity", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: identity\r\n\r\n", 400},
        {"gzip alone", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
        {"chunked not last", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, identity\r\n\r\n", 400},
        {"chunked twice", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", 400},
        {"chunked with a parameter", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked;x=1\r\n\r\n", 400},
        {"empty coding list", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: ,\r\n\r\n", 400},
        {"coding then length",
         "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello", 400},
        {"chunked then length",
         "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400},
        {"length then chunked",
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"conflicting lengths", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 400},
        {"conflicting length list", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5, 6\r\n\r\nhello", 400},
        {"coding in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"coding it can't undo", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(c.raw + smuggled, c.status);
    }
}

// "Chunked" is matched without regard to case, and the chunks 3 + 2 give "abcde". Repeated equal
// Content-Length lines count as one length.
TEST_F(ServerFixture, ReadsChunkedBodiesAndRepeatedEqualLengths) {
    start();
    Client client(port_);
    client.send("POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    auto chunked = client.receive();
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->body, "POST /c 127.0.0.1 v11 [abcde] host=h");
    client.send("POST /l HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok");
    auto lengths = client.receive();
    ASSERT_TRUE(lengths);
    EXPECT_EQ(lengths->body, "POST /l 127.0.0.1 v11 [ok] host=h");
}

// HTTP/1.1 needs exactly one Host line, and it must be a valid host with an optional numeric port.
// Bad escapes in the host or target, folded lines, relative targets, '*' outside OPTIONS, other
// schemes, "http:" without a host, a port running into the path, and the CONNECT authority form
// are each answered with 400 and a close.
TEST_F(ServerFixture, RejectsABadHostOrTarget) {
    const RejectCase cases[] = {
        {"no host in HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", 400},
        {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"host with a space", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
        {"host with user information", "GET / HTTP/1.1\r\nHost: u@h\r\n\r\n", 400},
        {"host with a bad port", "GET / HTTP/1.1\r\nHost: h:8x\r\n\r\n", 400},
        {"host with two ports", "GET / HTTP/1.1\r\nHost: h:1:2\r\n\r\n", 400},
        {"host with a broken escape", "GET / HTTP/1.1\r\nHost: a%4\r\n\r\n", 400},
        {"target with a broken escape", "GET /a%4 HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"target with a bad escape", "GET /a?%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"folded line", "GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n 2\r\n\r\n", 400},
        {"folded line with a tab", "GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n\t2\r\n\r\n", 400},
        {"relative target", "GET up HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"asterisk outside OPTIONS", "GET * HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"other scheme", "GET ftp://h/x HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"http without a host", "GET http:/x HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"port running into the path", "GET http://a:20.03/x HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"authority form", "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n", 400},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(c.raw, c.status);
    }
}

// The authority of an absolute target wins over the Host line, and its upper-case scheme is
// accepted. An empty Host or one ending in "h:" is accepted and echoed as sent, as are escapes and
// sub-delims in it. "OPTIONS *" keeps "*" as its path.
TEST_F(ServerFixture, TakesTheHostOfAnAbsoluteTargetAndServesOtherValidForms) {
    struct Case {
        const char* name;
        std::string raw;
        std::string body;
    };
    const Case cases[] = {
        {"absolute target over Host", "GET HTTP://b.test:81/x?q=1 HTTP/1.1\r\nHost: a.test\r\n\r\n",
         "GET /x 127.0.0.1 v11 [] host=b.test:81"},
        {"HTTP/1.0 without Host", "GET /old HTTP/1.0\r\n\r\n", "GET /old 127.0.0.1 v10 [] host=-"},
        {"empty Host", "GET /e HTTP/1.1\r\nHost:\r\n\r\n", "GET /e 127.0.0.1 v11 [] host="},
        {"Host with an empty port", "GET /p HTTP/1.1\r\nHost: h:\r\n\r\n", "GET /p 127.0.0.1 v11 [] host=h:"},
        {"IPv6 Host", "GET /6 HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", "GET /6 127.0.0.1 v11 [] host=[::1]:8080"},
        {"escaped Host", "GET /x HTTP/1.1\r\nHost: a%41b\r\n\r\n", "GET /x 127.0.0.1 v11 [] host=a%41b"},
        {"Host with sub-delims", "GET /x HTTP/1.1\r\nHost: a!b\r\n\r\n", "GET /x 127.0.0.1 v11 [] host=a!b"},
        {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", "OPTIONS * 127.0.0.1 v11 [] host=h"},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(port_);
        client.send(c.raw);
        auto reply = client.receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200u);
        EXPECT_EQ(reply->body, c.body);
    }
}

// The deadlines are an hour long, so only the shutdown can close these connections. The
// connections cover an idle one, a head cut short, and a body missing 7 of its 10 bytes; none has
// a handler running.
TEST_F(ServerFixture, StopClosesConnectionsWithoutARequestInProgressAtOnce) {
    // Deadlines far beyond the test: only the stop may end these connections.
    server::Options options;
    options.header_timeout = std::chrono::hours(1);
    options.inactivity_timeout = std::chrono::hours(1);
    start(options);
    {
        Client idle(port_);
        ASSERT_TRUE(idle.request("GET", "/first"));
        Client partial_head(port_);
        partial_head.send("GET /never HTTP/1.1\r\nHo");
        Client stalled_body(port_);
        stalled_body.send("POST /never HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc");
        // Once the probe is answered, the connections before it have been accepted.
        Client probe(port_);
        // The probe's answer shows that every connection opened before it has been accepted, so
        // the shutdown meets all four.
        ASSERT_TRUE(probe.request("GET", "/probe"));

        server_->shutdown();
        EXPECT_TRUE(idle.closed_by_server());
        EXPECT_TRUE(partial_head.closed_by_server());
        EXPECT_TRUE(stalled_body.closed_by_server());
        EXPECT_TRUE(probe.closed_by_server());
    }
    EXPECT_TRUE(run_result());
}

// After the server has closed its side, the late request is read and dropped. `pending_error` of 0
// shows no reset reached the client, either before or after it closes its own sending side.
TEST_F(ServerFixture, ARequestThatRacesTheCloseOnStopMeetsACleanEnd) {
    start();
    Client client(port_);
    ASSERT_TRUE(client.request("GET", "/first"));
    server_->shutdown();
    ASSERT_TRUE(client.closed_by_server());
    // Sent after the server closed its side: read and dropped, never answered by a reset.
    client.send("GET /late HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(client.pending_error(), 0);
    client.shutdown_send();
    EXPECT_TRUE(run_result());
    EXPECT_EQ(client.pending_error(), 0);
}

// The first bind takes a system-chosen port and the second bind to that same port fails. The error
// text must equal the system message for EADDRINUSE.
TEST(ServerBind, FailsOnAnAddressInUse) {
    task::Runtime runtime(task::RuntimeOptions{.workers = 1, .blocking_threads = 1});
    auto first = runtime.block_on(server::Server::bind("127.0.0.1", 0));
    ASSERT_TRUE(first);
    auto port = first->local_address().port;
    auto second = runtime.block_on(server::Server::bind("127.0.0.1", port));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), fmt::format("{}", std::error_code(EADDRINUSE, std::system_category()).message()));
}

}  // namespace
