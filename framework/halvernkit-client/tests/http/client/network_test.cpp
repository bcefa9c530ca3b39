#include <halvern/error/describe.hpp>
#include <halvern/http/client.hpp>
#include <halvern/json/record.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include "support/http/client/send.hpp"
#include "support/http/client/client_app.hpp"
#include <halvern/testkit/test_server.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace {

using namespace std::chrono_literals;
namespace client = halvern::http::client;
using client::Client;
using client::Response;
using client::pending::PendingRequest;
using halvern::task::Task;
using halvern::testkit::closed_port;
using halvern::testkit::Reply;
using halvern::testkit::Seen;
using halvern::testing_client::send;
using halvern::testing_client::stream_then_collect;
using halvern::testing_client::client_app;
using halvern::testing_client::fakes_of;
using halvern::testkit::App;
using halvern::testkit::TestServer;

// Sends `request` and returns its error, failing the test when it succeeds.
client::error::Error error_of(const App& app, PendingRequest request) {
    client::Result<Response> result = app.run(send(std::move(request)));
    if (result) {
        ADD_FAILURE() << "expected a failure, got " << result->status();
        return client::error::InvalidRequest::make("succeeded");
    }
    return std::move(result).error();
}

std::pair<std::string, std::string> description(const client::error::Error& error) {
    auto described = client::error::describe_client_error(*halvern::error::make_dyn(error));
    if (!described) return {};
    return {described->type, described->message};
}

TestServer echo_server() {
    return TestServer([](const Seen&) { return Reply::text(200, "ok"); });
}

TEST(Network, SendsTheDefaultUserAgentUnlessTheRequestSetsOne) {
    TestServer server = echo_server();
    App app = client_app();
    ASSERT_TRUE(app.run(send(Client::make().get(server.url("/")))));
    ASSERT_TRUE(app.run(send(Client::make().get(server.url("/")).header("User-Agent", "mine/1"))));
    EXPECT_EQ(server.seen().at(0).header("user-agent"), "Halvern/0.1.4");
    EXPECT_EQ(server.seen().at(1).header("user-agent"), "mine/1");
}

TEST(Network, ExpandsPlaceholdersAndAppendsTheQuery) {
    TestServer server = echo_server();
    App app = client_app();
    namespace json = halvern::json;
    auto request = Client::make()
                       .get(server.url("/t/{+path}/{id}?x=1"))
                       .url_parameters({{"path", "a/b"}, {"id", "a/b"}})
                       .query(json::Value(json::Object{{"page", 2}, {"q", "a b"}, {"n", nullptr}}));
    ASSERT_TRUE(app.run(send(std::move(request))));
    EXPECT_EQ(server.seen().at(0).target, "/t/a/b/a%2Fb?x=1&page=2&q=a+b");
}

TEST(Network, SendsAnEmptyContentLengthOnlyForMethodsThatCarryABody) {
    TestServer server = echo_server();
    App app = client_app();
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"GET", std::nullopt}, {"HEAD", std::nullopt}, {"DELETE", std::nullopt},
        {"POST", "0"},         {"PUT", "0"},           {"PATCH", "0"},
    };
    for (const auto& [method, length] : cases) {
        SCOPED_TRACE(method);
        ASSERT_TRUE(app.run(send(Client::make().request(method, server.url("/")))));
        EXPECT_EQ(server.seen().back().method, method);
        EXPECT_EQ(server.seen().back().header("content-length"), length);
    }
}

TEST(Network, WritesFormsJsonAndMultipartBodies) {
    TestServer server = echo_server();
    halvern::testkit::TempDir base;
    std::ofstream(base.path() / "r.pdf") << "%PDF-1.4";
    App app = client_app(base.path());
    ASSERT_TRUE(app.run(send(Client::make().post(server.url("/form")).form({{"a b", "c&d"}, {"e", "é"}}))));
    namespace json = halvern::json;
    ASSERT_TRUE(app.run(send(Client::make().post(server.url("/json")).json(json::Value(json::Object{{"a", 1}, {"b", json::Array{true}}})))));
    ASSERT_TRUE(app.run(send(Client::make()
                                 .post(server.url("/multipart"))
                                 .form({{"title", "Report"}})
                                 .attach(client::attachment::Attachment::path("file", "r.pdf", "r.pdf")))));
    std::vector<Seen> seen = server.seen();
    EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].body, "a+b=c%26d&e=%C3%A9");
    EXPECT_EQ(seen[1].header("content-type"), "application/json");
    EXPECT_EQ(seen[1].body, R"({"a":1,"b":[true]})");
    const Seen& multipart = seen[2];
    EXPECT_TRUE(multipart.header("content-type")->starts_with("multipart/form-data; boundary="));
    EXPECT_EQ(multipart.header("content-length"), std::to_string(multipart.body.size()));
    auto field = multipart.body.find("name=\"title\"\r\n\r\nReport");
    auto file = multipart.body.find("name=\"file\"; filename=\"r.pdf\"\r\ncontent-type: application/pdf\r\n\r\n%PDF-1.4");
    ASSERT_NE(field, std::string::npos);
    ASSERT_NE(file, std::string::npos);
    EXPECT_LT(field, file);
}

TEST(Network, RefusesInvalidRequestsBeforeSendingAnything) {
    TestServer server = echo_server();
    halvern::testkit::TempDir base;
    App app = client_app(base.path());
    const std::pair<PendingRequest, std::string> cases[] = {
        {Client::make().get(server.url("/")).header("bad name", "x\n"),
         "the HTTP request is invalid: `bad name` isn't a valid header name"},
        {Client::make().get("ftp://h/"), "the HTTP request's URL `ftp://h/` must start with `http://` or `https://`"},
        {Client::make().get(server.url("/t/{id}")).url_parameters({{"id", ".."}}), "the URL parameter `id` can't be `..`"},
        {Client::make().post(server.url("/")).file("missing.pdf"),
         "the file `" + (base.path() / "missing.pdf").string() + "` can't be read"},
    };
    for (const auto& [request, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_of(app, request).to_string(), text);
    }
    EXPECT_EQ(server.seen().size(), 0u);
}

TEST(Network, ClassifiesConnectionFailures) {
    TestServer server([](const Seen&) {
        Reply reply;
        reply.silent = true;
        return reply;
    });
    App app = client_app();
    auto slow = error_of(app, Client::make().get(server.url("/slow")).timeout(300ms));
    EXPECT_EQ(slow.to_string(), "the HTTP request to " + server.url("/slow") + " failed: operation timed out");
    EXPECT_EQ(description(slow), (std::pair<std::string, std::string>("timeout", "timeout")));

    auto refused = error_of(app, Client::make().get(fmt::format("http://127.0.0.1:{}/", closed_port())));
    ASSERT_NE(refused.connection(), nullptr);
    EXPECT_EQ(refused.connection()->kind, "connection_refused");

    auto dns = error_of(app, Client::make().get("http://nope.invalid/"));
    ASSERT_NE(dns.connection(), nullptr);
    EXPECT_EQ(dns.connection()->kind, "dns");
}

struct Missing {
    int id = 0;
    static constexpr std::string_view json_name = "Missing";
    static constexpr auto json_fields() { return std::tuple{halvern::json::field("id", &Missing::id)}; }
};

TEST(Network, TurnsFailingStatusesIntoErrorsThatHideTheQuery) {
    TestServer server([](const Seen& seen) {
        if (seen.target.starts_with("/missing")) return Reply::text(404, "nope");
        if (seen.target == "/odd") return Reply::text(599, "");
        return Reply::text(200, "");
    });
    App app = client_app();
    auto missing = error_of(app, Client::make().get(server.url("/missing?access_token=X")).error_for_status());
    EXPECT_EQ(missing.to_string(), "the HTTP request to " + server.url("/missing") + " returned 404 Not Found: nope");
    EXPECT_EQ(description(missing), (std::pair<std::string, std::string>("404", "HTTP 404")));
    EXPECT_TRUE(missing.is_permanent_failure());

    auto odd = error_of(app, Client::make().get(server.url("/odd")).error_for_status());
    EXPECT_EQ(odd.to_string(), "the HTTP request to " + server.url("/odd") + " returned 599 <unknown status code>");

    auto empty = app.run(send(Client::make().get(server.url("/empty"))));
    ASSERT_TRUE(empty);
    auto decoded = empty->json<Missing>();
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().to_string().ends_with("::Missing` (its body is empty)"))
        << decoded.error().to_string();
}

// Fifty GETs in a row, then the server closes its idle connections, then one more GET.
Task<std::vector<std::size_t>> fifty_then_one(const TestServer& server, TestServer& closing) {
    Client shared = Client::make();
    std::vector<std::size_t> accepts;
    for (int i = 0; i < 50; ++i) {
        auto sending = shared.get(server.url("/")).send();
        auto response = co_await std::move(sending);
        EXPECT_TRUE(response);
    }
    accepts.push_back(server.accepts());
    closing.close_idle();
    auto sending = shared.get(server.url("/")).send();
    auto after = co_await std::move(sending);
    EXPECT_TRUE(after) << after.error().to_string();
    accepts.push_back(server.accepts());
    co_return accepts;
}

TEST(Network, KeepsOneConnectionForSequentialRequests) {
    TestServer server = echo_server();
    App app = client_app();
    EXPECT_EQ(app.run(fifty_then_one(server, server)), (std::vector<std::size_t>{1, 2}));
}

TEST(Network, RetriesAfterTheWaitTheServerAsksFor) {
    std::atomic<int> calls{0};
    TestServer server([&](const Seen& seen) {
        if (seen.target == "/long") return Reply::text(503, "busy").with("retry-after", "5");
        return ++calls == 1 ? Reply::text(503, "busy").with("retry-after", "1") : Reply::text(200, "done");
    });
    App app = client_app();
    client::pending::RetryPolicy policy{3, 100ms, false};
    // The waits pass on the application's manual time source: they take no wall time.
    auto started = app.time().now();
    auto done = app.run(send(Client::make().get(server.url("/")).error_for_status().retry(policy)));
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(done->body(), "done");
    EXPECT_GE(app.time().now() - started, 1s);

    // A wait longer than the attempt's limit isn't taken: the failure comes back at once.
    auto long_wait = error_of(app, Client::make().get(server.url("/long")).error_for_status().retry(policy).timeout(2s));
    ASSERT_NE(long_wait.response(), nullptr);
    EXPECT_EQ(long_wait.response()->status(), 503);
    EXPECT_EQ(server.seen().size(), 3u);

    auto refused_started = app.time().now();
    auto refused = error_of(app, Client::make()
                                     .get(fmt::format("http://127.0.0.1:{}/", closed_port()))
                                     .retry(client::pending::RetryPolicy{3, 100ms, true}));
    EXPECT_EQ(refused.connection()->kind, "connection_refused");
    EXPECT_GE(app.time().now() - refused_started, 300ms);
}

TEST(Network, LimitsEachChunkOfAStreamedBodyOnItsOwn) {
    TestServer server([](const Seen&) {
        Reply reply;
        for (int i = 0; i < 4; ++i) reply.chunks.emplace_back(250ms, "piece;");
        return reply;
    });
    App app = client_app();
    auto whole = error_of(app, Client::make().get(server.url("/chunks")).timeout(800ms));
    EXPECT_EQ(whole.connection()->kind, "timeout");
    auto streamed = app.run(stream_then_collect(Client::make().get(server.url("/chunks")).timeout(800ms)));
    ASSERT_TRUE(streamed) << streamed.error().to_string();
    EXPECT_EQ(streamed->body(), "piece;piece;piece;piece;");
}

TEST(Network, StopsCollectingAtTheBodySizeLimit) {
    TestServer server([](const Seen& seen) {
        if (seen.target == "/chunked") {
            Reply reply;
            reply.chunks = {{0ms, std::string(8, 'a')}, {0ms, std::string(8, 'b')}};
            return reply;
        }
        return Reply::text(200, std::string(seen.target == "/big" ? 9 << 20 : 100, 'x'));
    });
    App app = client_app();
    for (const char* path : {"/sized", "/chunked"}) {
        SCOPED_TRACE(path);
        auto over = error_of(app, Client::make().get(server.url(path)).max_body_size(10));
        EXPECT_EQ(over.to_string(),
                  "the HTTP request to " + server.url(path) + " failed: the response body is larger than the 10-byte limit");
    }
    auto big = app.run(send(Client::make().get(server.url("/big"))));
    ASSERT_TRUE(big) << big.error().to_string();
    EXPECT_EQ(big->body().size(), std::size_t{9} << 20);
}

TEST(Network, FollowsRedirectsAsTheirStatusSays) {
    TestServer other([](const Seen&) { return Reply::text(200, "elsewhere"); });
    TestServer server([&](const Seen& seen) {
        auto to = [](unsigned status, std::string location) { return Reply::text(status, "").with("location", location); };
        if (seen.target == "/see-other") return to(303, "/end");
        if (seen.target == "/temporary") return to(307, "/end");
        if (seen.target == "/found") return to(302, "/end");
        if (seen.target == "/loop") return to(302, "/loop");
        if (seen.target == "/away") return to(302, other.url("/there"));
        return Reply::text(200, seen.method + " " + seen.body);
    });
    App app = client_app();
    auto post = [&](const char* path) {
        return Client::make().post(server.url(path)).body("payload", "text/plain").bearer_token("secret");
    };
    const std::pair<const char*, std::string> cases[] = {
        {"/see-other", "GET "}, {"/found", "GET "}, {"/temporary", "POST payload"}};
    for (const auto& [path, body] : cases) {
        SCOPED_TRACE(path);
        auto response = app.run(send(post(path)));
        ASSERT_TRUE(response) << response.error().to_string();
        EXPECT_EQ(response->body(), body);
        EXPECT_EQ(response->url(), server.url("/end"));
    }
    auto looping = error_of(app, Client::make().get(server.url("/loop")));
    EXPECT_EQ(looping.to_string(), "the HTTP request to " + server.url("/loop") + " failed: stopped after 10 redirects");
    EXPECT_EQ(looping.connection()->kind, "_OTHER");

    auto away = app.run(send(post("/away")));
    ASSERT_TRUE(away);
    EXPECT_EQ(away->body(), "elsewhere");
    EXPECT_EQ(other.seen().at(0).header("authorization"), std::nullopt);
    EXPECT_EQ(server.seen().back().header("authorization"), "Bearer secret");

    auto unfollowed = app.run(send(Client::for_integrations().get(server.url("/see-other"))));
    ASSERT_TRUE(unfollowed);
    EXPECT_EQ(unfollowed->status(), 303);
}

}  // namespace
