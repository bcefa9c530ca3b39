/*
 * Tests the request kernel: the health page, routing without routes, request ids, normalising a
 * request before the endpoint, the encrypter extension, the request span and request line, panics,
 * flashed data without a session and the stop response at the cut-off. It also tests
 * application_endpoint's limits step, trim_trailing_slash and request_scope. Kernels come from the
 * test kit, mostly with a recording endpoint that notes what it saw in a shared Seen. serve() runs
 * handle_request to completion and then calls the response's on_sent callback. The request line
 * reports the final status there, and reports 499 when told the response never went out.
 * request_lines picks those lines out of the captured events by their status field.
 */
#include <halvern/foundation/kernel.hpp>

#include "support/foundation/test_kernel.hpp"

#include <halvern/context/context.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/crypt/encrypter.hpp>
#include <halvern/errors/error_pages.hpp>
#include <halvern/foundation/shutdown.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/http/redirect.hpp>
#include <halvern/http/request_id.hpp>
#include <halvern/task/oneshot.hpp>
#include <halvern/panic.hpp>
#include <halvern/routing/table.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/testkit/temp_dir.hpp>
#include <halvern/trace/capture.hpp>
#include <halvern/trace/subscriber.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace kernel = halvern::foundation::kernel;
namespace trace = halvern::trace;
using halvern::http::request::Request;
using halvern::http::response::Response;
using halvern::http::uri::Uri;

// The exact body the health path answers while the application is up.
constexpr std::string_view kUpPage =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Application up</title>\n"
    "<style>html{min-height:100%;background:linear-gradient(oklch(84.5% 0.143 164.978),#fff)}</style></head>"
    "<body></body></html>";
// The body answered with 503 when the application cannot boot.
constexpr std::string_view kDownPage =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Application down</title>\n"
    "<style>html{min-height:100%;background:linear-gradient(oklch(70.4% 0.191 22.216),#fff)}</style></head>"
    "<body></body></html>";
// The pages' lengths as they are given, so that a slip in copying them out shows here.
static_assert(kUpPage.size() == 212);
static_assert(kDownPage.size() == 213);

Request make_request(std::string method, std::string target) {
    // The targets passed in are valid, so the parse result is dereferenced without a check.
    Request request(std::move(method), *Uri::parse(target));
    request.headers().append("host", "site.test");
    // A fixed peer address and port, so every request has a socket peer as one from the server
    // would.
    request.set_peer(halvern::http::request::SocketAddress{boost::asio::ip::make_address("203.0.113.5"), 4000});
    return request;
}

// What the endpoint saw, for the tests to look at.
struct Seen {
    // The last request the endpoint received, moved in after it was counted.
    std::optional<Request> request;
    // The path of the current context's request scope; it stays empty unless the endpoint runs
    // inside such a scope.
    std::optional<std::string> scope_path;
    int calls = 0;
};

// The info message under target "app" lets a test check that the endpoint ran inside the request
// span.
kernel::Endpoint recording(std::shared_ptr<Seen> seen, std::uint16_t status = 200) {
    return [seen, status](Request request) -> halvern::task::Task<halvern::Result<Response>> {
        ++seen->calls;
        if (auto context = halvern::context::Context::try_current(); context && context->request()) {
            seen->scope_path = context->request()->path();
        }
        trace::message(trace::Level::info, "app", "handled");
        seen->request = std::move(request);
        co_return Response::text(status, "ok");
    };
}

halvern::config::Config local_config() {
    halvern::config::Config config;
    config.app.environment = halvern::config::app::Environment::named("local");
    return config;
}

// handle_request is run synchronously. Calling on_sent with sent is what makes the kernel log the
// request line, so a test that passes false sees status 499.
Response serve(const std::shared_ptr<kernel::Kernel>& k, Request request, bool sent = true) {
    auto response = halvern::testkit::run(kernel::handle_request(k, std::move(request)));
    if (auto on_sent = response.take_on_sent()) on_sent(sent);
    return response;
}

std::vector<trace::fakes::CapturedEvent> request_lines(const trace::fakes::Capture& capture) {
    std::vector<trace::fakes::CapturedEvent> lines;
    for (auto& event : capture.events("halvern::request")) {
        // Only the request line carries a status field. Other messages on this target, such as
        // warnings or health failures, are dropped.
        if (event.field("status") != trace::Value(trace::Empty{})) lines.push_back(event);
    }
    return lines;
}

TEST(Health, AnswersUpWithoutSpanOrEndpointAndLogsQuietly) {
    trace::fakes::Capture capture;
    auto seen = std::make_shared<Seen>();
    auto k = halvern::testkit::make_kernel({.health_path = "/up", .endpoint = recording(seen)}, local_config());
    // GET and HEAD both answer the up page from the health path, each with a generated
    // 32-character request id.
    for (std::string method : {"GET", "HEAD"}) {
        SCOPED_TRACE(method);
        auto response = serve(k, make_request(method, "/up"));
        EXPECT_EQ(response.status(), 200);
        EXPECT_EQ(response.body(), kUpPage);
        EXPECT_EQ(response.headers().get("content-type"), "text/html; charset=utf-8");
        EXPECT_EQ(response.headers().get("x-request-id")->size(), 32u);
    }
    // The endpoint never ran for a health request.
    EXPECT_EQ(seen->calls, 0);
    auto lines = request_lines(capture);
    ASSERT_EQ(lines.size(), 2u);
    // Even in the local environment a health request is logged at debug level, with no request
    // span around it.
    EXPECT_EQ(lines[0].level, trace::Level::debug);
    EXPECT_TRUE(lines[0].message().starts_with("GET /up 200 ")) << lines[0].message();
    EXPECT_TRUE(lines[0].spans.empty());
}

TEST(Health, AnswersDownWhenTheBootFails) {
    trace::fakes::Capture capture;
    auto k = halvern::testkit::make_kernel(
        {.health_path = "/up",
         .boot = []() -> halvern::task::Task<halvern::Result<>> {
             co_return std::unexpected(halvern::error::Error::msg("no database"));
         }});
    auto response = serve(k, make_request("GET", "/up"));
    // A failed boot turns the health answer into the down page with 503. The error event carries
    // the boot error as its "error" field.
    EXPECT_EQ(response.status(), 503);
    EXPECT_EQ(response.body(), kDownPage);
    EXPECT_EQ(response.body().size(), 213u);
    auto events = capture.events("halvern::request");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().message(), "the health check failed: the application can't boot");
    EXPECT_EQ(events.front().level, trace::Level::error);
    EXPECT_EQ(events.front().field("error"), trace::Value(trace::ErrorValue{"no database", {}}));
}

TEST(Kernel, RoutesAPostToTheHealthPathAndEveryPathWithoutRoutesTo404) {
    auto k = halvern::testkit::make_kernel({.health_path = "/up"});
    // Only GET and HEAD reach the health page, so a POST there falls through like any unrouted
    // path to 404.
    EXPECT_EQ(serve(k, make_request("POST", "/up")).status(), 404);
    EXPECT_EQ(serve(k, make_request("GET", "/anything")).status(), 404);
}

namespace pipeline = halvern::http::middleware::pipeline;

// A global middleware that never hands the request on nor answers.
class Stuck final : public pipeline::Middleware {
public:
    halvern::task::Task<halvern::Result<Response>> handle(Request, pipeline::Next) const override {
        // The sender stays alive in this frame and never sends, so recv never completes and only
        // an outer time limit can end the call.
        auto [sender, receiver] = halvern::task::make_oneshot<int>();
        co_await receiver.recv();
        co_return Response(200);
    }
};

// Counts the requests that reached the global stack.
class Counting final : public pipeline::Middleware {
public:
    explicit Counting(std::shared_ptr<int> calls) : calls_(std::move(calls)) {}
    halvern::task::Task<halvern::Result<Response>> handle(Request request, pipeline::Next next) const override {
        ++*calls_;
        // Counts the call, then hands the request on unchanged to the rest of the stack.
        co_return co_await std::move(next).run(std::move(request));
    }

private:
    std::shared_ptr<int> calls_;
};

// The router of an application without routes: 404 for every path.
pipeline::Service empty_router() { return (*halvern::routing::table::RouteTable::build({}))->router(); }

TEST(ApplicationEndpoint, TheLimitsStepStandsAroundTheWholeGlobalStack) {
    // A declared body over the cap is refused before any global middleware runs.
    auto calls = std::make_shared<int>(0);
    auto endpoint = kernel::application_endpoint(pipeline::MiddlewareList::from(Counting(calls)), empty_router());
    Request large = make_request("POST", "/posts");
    large.headers().append("content-type", "application/json");
    large.headers().append("content-length", "2097153");
    auto refused = halvern::testkit::run(endpoint(std::move(large)));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status(), 413);
    // The global stack was never reached for the oversized body. The following GET goes through it
    // once and gets the router's 404.
    EXPECT_EQ(*calls, 0);
    auto missing = halvern::testkit::run(endpoint(make_request("GET", "/posts")));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status(), 404);
    EXPECT_EQ(*calls, 1);

    // The time limit, here set by a global entry, covers the global middlewares too.
    pipeline::MiddlewareList global = pipeline::MiddlewareList::from(Stuck());
    // Copies Stuck's entry so its limits can be changed before it is pushed onto a new list.
    pipeline::MiddlewareEntry entry = global.entries().front();
    entry.limits.timeout = halvern::http::middleware::limits::Setting<std::chrono::nanoseconds>::of(
        std::chrono::milliseconds(1));
    auto timed = kernel::application_endpoint(pipeline::MiddlewareList().push(std::move(entry)), empty_router());
    auto late = halvern::testkit::run(timed(make_request("GET", "/posts")));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status(), 503);
    const auto* error = late->extensions().get<halvern::error::Error>();
    ASSERT_NE(error, nullptr);
    // The 503 comes from the limits step, not from Stuck, and the error is kept in the response's
    // extensions with its 1ms message.
    EXPECT_EQ(error->to_string(), "the request took longer than 1ms to handle");
}

TEST(Kernel, TreatsTheReloadPathAsOrdinaryWithoutDebug) {
    auto seen = std::make_shared<Seen>();
    auto reloads = std::make_shared<Seen>();
    auto config = local_config();
    auto k = halvern::testkit::make_kernel({.endpoint = recording(seen), .reload = recording(reloads, 204)}, config);
    // Without debug, the reload path goes to the ordinary endpoint. With debug on it goes to the
    // reload endpoint, which answers 204, so each recorder counts one call.
    EXPECT_EQ(serve(k, make_request("GET", "/_halvern/reload")).status(), 200);
    config.app.debug = true;
    auto debug = halvern::testkit::make_kernel({.endpoint = recording(seen), .reload = recording(reloads, 204)}, config);
    EXPECT_EQ(serve(debug, make_request("GET", "/_halvern/reload")).status(), 204);
    EXPECT_EQ(seen->calls, 1);
    EXPECT_EQ(reloads->calls, 1);
}

TEST(Kernel, KeepsAnAcceptableRequestIdAndReplacesOthers) {
    auto seen = std::make_shared<Seen>();
    auto k = halvern::testkit::make_kernel({.endpoint = recording(seen)});
    auto request = make_request("GET", "/");
    request.headers().append("x-request-id", "abc-123:x.y_z");
    auto response = serve(k, std::move(request));
    // An id made of letters, digits and "-", ":", "." and "_" is kept and passed to the endpoint
    // unchanged.
    EXPECT_EQ(response.headers().get("x-request-id"), "abc-123:x.y_z");
    EXPECT_EQ(seen->request->request_id()->as_str(), "abc-123:x.y_z");

    auto refused = make_request("GET", "/");
    refused.headers().append("x-request-id", std::string(129, 'a'));
    auto replaced = serve(k, std::move(refused));
    // A 129-character id is replaced by a generated 32-character one. Only one x-request-id header
    // remains, so the bad value is not sent back beside it.
    EXPECT_EQ(replaced.headers().get("x-request-id")->size(), 32u);
    EXPECT_EQ(replaced.headers().get_all("x-request-id").size(), 1u);
}

TEST(Kernel, HandsTheEndpointANormalisedRequestInsideItsScope) {
    auto seen = std::make_shared<Seen>();
    auto k = halvern::testkit::make_kernel({.endpoint = recording(seen)});
    auto request = make_request("GET", "/posts/?page=2");
    request.headers().append("x-forwarded-for", "198.51.100.7");
    request.headers().append("x-forwarded-proto", "https");
    serve(k, std::move(request));
    ASSERT_TRUE(seen->request);
    // The trailing slash before the query is trimmed before the endpoint sees the request, and the
    // query is kept.
    EXPECT_EQ(seen->request->uri().as_string(), "/posts?page=2");
    EXPECT_FALSE(seen->request->headers().contains("x-forwarded-for"));
    EXPECT_FALSE(seen->request->headers().contains("x-forwarded-proto"));
    EXPECT_NE(seen->request->extensions().get<std::shared_ptr<const halvern::config::Config>>(), nullptr);
    // The scope's path has no query, showing the endpoint runs inside a request scope built from
    // the normalised request.
    EXPECT_EQ(seen->scope_path, "/posts");
}

TEST(Kernel, GivesEveryRequestTheApplicationsEncrypterOrItsKeyError) {
    namespace crypt = halvern::crypt;
    halvern::config::Config config;
    // A key of 32 'k' bytes, the value the encrypter attached to each request is expected to hold.
    config.app.key = std::string(32, 'k');
    auto state = halvern::testkit::App(config).state();
    auto seen = std::make_shared<Seen>();
    // Built directly on a state from the configured App, so the kernel carries that application's
    // key.
    auto k = std::make_shared<kernel::Kernel>(kernel::Kernel{{.endpoint = recording(seen)}, state});
    serve(k, make_request("GET", "/posts"));
    ASSERT_TRUE(seen->request);
    auto encrypter = crypt::encrypter(seen->request->extensions());
    ASSERT_TRUE(encrypter);
    EXPECT_EQ(encrypter->key(), std::string(32, 'k'));

    auto keyless = halvern::testkit::make_kernel({.endpoint = recording(seen)});
    serve(keyless, make_request("GET", "/posts"));
    // A kernel without a key still hands out an encrypter lookup, which fails with
    // KeyError::Missing.
    EXPECT_EQ(crypt::encrypter(seen->request->extensions()).error(), crypt::KeyError(crypt::KeyError::Missing{}));
}

TEST(Kernel, OpensTheRequestSpanAndLogsTheRequestLine) {
    trace::fakes::Capture capture;
    auto seen = std::make_shared<Seen>();
    auto k = halvern::testkit::make_kernel({.endpoint = recording(seen, 502)}, local_config());
    auto request = make_request("PURGE", "/cache?x=1");
    request.headers().append("x-request-id", "req-1");
    serve(k, std::move(request));

    auto handled = capture.events("app");
    ASSERT_EQ(handled.size(), 1u);
    // The endpoint's own event sits inside the single "request" span.
    EXPECT_EQ(handled[0].spans, std::vector<std::string>{"request"});

    auto lines = request_lines(capture);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].spans, std::vector<std::string>{"request"});
    const trace::Fields& fields = lines[0].span_fields[0];
    std::vector<std::string> names;
    for (const auto& field : fields) names.emplace_back(field.name);
    // The span's fields in the order the kernel records them. The OpenTelemetry-style names sit
    // beside the short ones.
    EXPECT_EQ(names, (std::vector<std::string>{"id", "method", "path", "route", "otel.name", "otel.kind",
                                               "otel.status_code", "http.request.method",
                                               "http.request.method_original", "http.route",
                                               "http.response.status_code", "url.path", "url.scheme"}));
    // Returns the named field's value, or Empty when the span lacks it, so a missing field fails
    // the comparison instead of throwing.
    auto field = [&](std::string_view name) {
        for (const auto& f : fields) {
            if (f.name == name) return f.value;
        }
        return trace::Value(trace::Empty{});
    };
    EXPECT_EQ(field("id"), trace::Value(std::string("req-1")));
    EXPECT_EQ(field("otel.name"), trace::Value(std::string("HTTP")));
    // PURGE is not a known method, so the span records "_OTHER" and keeps the original in
    // method_original.
    EXPECT_EQ(field("http.request.method"), trace::Value(std::string("_OTHER")));
    EXPECT_EQ(field("http.request.method_original"), trace::Value(std::string("PURGE")));
    EXPECT_EQ(field("url.path"), trace::Value(std::string("/cache")));
    EXPECT_EQ(field("url.scheme"), trace::Value(std::string("http")));

    // In the local environment an ordinary request line is logged at info. Its message starts with
    // method, path and status, and duration_ms is a double.
    EXPECT_EQ(lines[0].level, trace::Level::info);
    EXPECT_TRUE(lines[0].message().starts_with("PURGE /cache 502 ")) << lines[0].message();
    EXPECT_EQ(lines[0].field("status"), trace::Value(std::uint64_t{502}));
    EXPECT_TRUE(std::holds_alternative<double>(lines[0].field("duration_ms")));
    // The fields filled in when the response finished are checked here: status 502 marks the
    // span's status code as "error".
    const trace::Fields& closed = fields;
    for (const auto& f : closed) {
        if (f.name == "otel.status_code") {
            EXPECT_EQ(f.value, trace::Value(std::string("error")));
        }
        if (f.name == "http.response.status_code") {
            EXPECT_EQ(f.value, trace::Value(std::uint64_t{502}));
        }
    }
}

TEST(Kernel, LogsStatus499WhenTheResponseNeverWentOut) {
    trace::fakes::Capture capture;
    auto k = halvern::testkit::make_kernel({}, local_config());
    // Passing false to on_sent reports the response as never delivered, so the line shows 499
    // instead of the endpoint's status.
    serve(k, make_request("GET", "/gone"), false);
    auto lines = request_lines(capture);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].message().starts_with("GET /gone 499 ")) << lines[0].message();
}

TEST(Kernel, LogsRequestLinesAtDebugOutsideTheLocalEnvironment) {
    trace::fakes::Capture capture;
    auto k = halvern::testkit::make_kernel({});
    serve(k, make_request("GET", "/x"));
    auto lines = request_lines(capture);
    ASSERT_EQ(lines.size(), 1u);
    // Outside the local environment the same line drops to debug level.
    EXPECT_EQ(lines[0].level, trace::Level::debug);
}

TEST(Kernel, TurnsAPanicIntoAServerError) {
    auto k = halvern::testkit::make_kernel(
        {.endpoint = [](Request) -> halvern::task::Task<halvern::Result<Response>> {
            halvern::panic("broken");
            co_return Response(200);
        }});
    auto response = serve(k, make_request("GET", "/"));
    EXPECT_EQ(response.status(), 500);
    // The panic is caught and recorded as a Handled error in the response extensions. Its message
    // ends with the panic text, and the body is the HTML 500 page.
    const auto* handled = response.extensions().get<halvern::errors::Handled>();
    ASSERT_NE(handled, nullptr);
    EXPECT_TRUE(handled->error.to_string().ends_with("broken")) << handled->error.to_string();
    EXPECT_NE(response.body().find("<title>500 Server Error</title>"), std::string::npos) << response.body();
}

TEST(Kernel, DropsDataFlashedOnARouteWithoutASessionWithAWarning) {
    trace::fakes::Capture capture;
    auto k = halvern::testkit::make_kernel(
        {.endpoint = [](Request) -> halvern::task::Task<halvern::Result<Response>> {
            co_return halvern::http::redirect::Redirect::to("/studio").with("status", std::string("Saved.")).into_response();
        }});
    auto response = serve(k, make_request("POST", "/posts"));
    EXPECT_EQ(response.status(), 302);
    // Without a session the flash data is dropped: the redirect still answers 302, but no Flash
    // extension remains and a warning is logged.
    EXPECT_EQ(response.extensions().get<halvern::http::flash::Flash>(), nullptr);
    const auto warnings = capture.events("halvern::request");
    bool warned = std::any_of(warnings.begin(), warnings.end(), [](const auto& event) {
        return event.message().starts_with("data flashed with a redirect was dropped, since the route has no session");
    });
    EXPECT_TRUE(warned);
}

TEST(Kernel, AnswersTheStopResponseAtTheCutOff) {
    std::shared_ptr<kernel::Kernel> k;
    // k is captured by reference, so the endpoint can reach the kernel's tracker once make_kernel
    // has returned and k has been assigned.
    k = halvern::testkit::make_kernel({.endpoint = [&k](Request) -> halvern::task::Task<halvern::Result<Response>> {
        // The endpoint itself moves the tracker to cut_off. The kernel then answers the stop
        // response instead of waiting out the hour-long sleep.
        k->app->tracker().set_stage(halvern::foundation::shutdown::Stage::cut_off);
        co_await halvern::task::sleep_for(std::chrono::hours(1));
        co_return Response(200);
    }});
    auto response = serve(k, make_request("GET", "/slow"));
    EXPECT_EQ(response.status(), 503);
    EXPECT_EQ(response.body(), "The server stopped before the request finished.");
    EXPECT_EQ(response.headers().get("connection"), "close");
    EXPECT_EQ(response.headers().get("content-type"), "text/plain; charset=utf-8");
    // The stop response still gets a generated request id like any other response.
    EXPECT_EQ(response.headers().get("x-request-id")->size(), 32u);
}

struct SlashCase {
    std::string name;
    std::string target;
    std::string rewritten;
};

TEST(TrimTrailingSlash, RewritesUnlessAPublicDirectoryMatches) {
    halvern::testkit::TempDir public_dir("kernel-public");
    std::filesystem::create_directories(public_dir / "docs");
    // Trailing slashes are trimmed unless the path names a directory under the public folder. A
    // "." segment still finds "docs", but a path with ".." is never looked up and is always
    // trimmed.
    const SlashCase cases[] = {
        {"trailing slash", "/posts/", "/posts"},
        {"query kept", "/posts/?page=2", "/posts?page=2"},
        {"only slashes", "//", "/"},
        {"several slashes", "/a///", "/a"},
        {"root", "/", "/"},
        {"public directory", "/docs/", "/docs/"},
        {"public directory through a dot", "/docs/./", "/docs/./"},
        {"dot dot never looked up", "/docs/../docs/", "/docs/../docs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = make_request("GET", c.target);
        // Rewrites the request's URI in place; the query string survives the rewrite.
        kernel::trim_trailing_slash(request, public_dir.path());
        EXPECT_EQ(request.uri().as_string(), c.rewritten);
    }
}

// The rule reads the public directory's index, which sees a folder made after its first look.
TEST(TrimTrailingSlash, SeesAPublicDirectoryMadeLater) {
    halvern::testkit::TempDir public_dir("kernel-public-later");
    auto first = make_request("GET", "/guides/");
    kernel::trim_trailing_slash(first, public_dir.path());
    EXPECT_EQ(first.uri().as_string(), "/guides");
    // Made after the first lookup; the second request then keeps its slash.
    std::filesystem::create_directories(public_dir / "guides");
    auto second = make_request("GET", "/guides/");
    kernel::trim_trailing_slash(second, public_dir.path());
    EXPECT_EQ(second.uri().as_string(), "/guides/");
}

TEST(RequestScope, TakesTheFirstLineOfEachHeaderItReads) {
    auto request = make_request("GET", "/posts?page=2");
    request.headers().append("X-Inertia", "");
    request.headers().append("Referer", "https://site.test/from");
    request.headers().append("referer", "https://site.test/later");
    request.headers().append("x-socket-id", "12.34");
    request.headers().append("x-socket-id", "56.78");
    request.headers().append("Cloud-Request-Id", "abc");
    // The root URL is passed in as given. Path and query are split from the request's URI.
    auto scope = kernel::request_scope(request, "http://site.test");
    EXPECT_EQ(scope->root_url(), "http://site.test");
    EXPECT_EQ(scope->path(), "/posts");
    EXPECT_EQ(scope->query(), "page=2");
    // Header names match regardless of case, and only the first value is read: "from", not
    // "later", and "12.34", not "56.78".
    EXPECT_EQ(scope->referer(), "https://site.test/from");
    EXPECT_EQ(scope->socket_id(), "12.34");
    EXPECT_EQ(scope->platform_request_id(), "abc");
    // An X-Inertia header with an empty value still counts as present.
    EXPECT_TRUE(scope->is_inertia());
}

TEST(RequestScope, ReadsAValueThatIsntTextAsAbsentAndASocketIdAsEmpty) {
    auto request = make_request("GET", "/");
    request.headers().append("referer", "bad\x01value");
    request.headers().append("referer", "https://site.test/");
    request.headers().append("x-socket-id", "bad\x7fid");
    request.headers().append("cloud-request-id", "bad\nid");
    auto scope = kernel::request_scope(request, "http://site.test");
    // The first referer holds a control character, so the referer is absent even though a valid
    // second value follows.
    EXPECT_EQ(scope->referer(), std::nullopt);
    // A socket id that is not text reads as an empty string. With no header at all it is absent,
    // as the plain request shows.
    EXPECT_EQ(scope->socket_id(), "");
    EXPECT_EQ(scope->platform_request_id(), std::nullopt);
    EXPECT_FALSE(scope->is_inertia());

    auto plain = kernel::request_scope(make_request("GET", "/"), "http://site.test");
    EXPECT_EQ(plain->referer(), std::nullopt);
    // Without these headers, every value reads as absent and the request is not an Inertia
    // request.
    EXPECT_EQ(plain->socket_id(), std::nullopt);
    EXPECT_EQ(plain->platform_request_id(), std::nullopt);
    EXPECT_FALSE(plain->is_inertia());
}

}  // namespace
