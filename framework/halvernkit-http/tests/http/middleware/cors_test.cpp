/*
 * Tests the CORS layer running in a one-layer pipeline in front of a Handler. The Handler counts
 * its calls and sets its own vary and allow-origin headers, so each test can tell whether the
 * layer answered alone, added to or replaced the application's headers. make puts a Config holding
 * the given cors section into the request's extensions, and run builds the pipeline with a
 * HandleCors layer. Cases cover which paths are handled, preflight answers, origin matching,
 * configured lists, and configurations that combine credentials with any origin.
 */
#include <halvern/config/config.hpp>
#include <halvern/http/middleware/cors.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace {

namespace pipeline = halvern::http::middleware::pipeline;
namespace cors = halvern::http::middleware::cors;
using halvern::config::cors::Cors;
using pipeline::Request;
using pipeline::Response;
using halvern::task::Task;

// Counts the requests it sees and answers with its own vary and allow-origin values.
struct Handler {
    // Shared so every copy of the service lambda counts into the one integer the test reads.
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    pipeline::Service service() const {
        return [calls = calls](Request request) -> Task<Response> {
            ++*calls;
            Response response = Response::text(200, request.method());
            response.headers().append("vary", "accept");
            response.set_header("access-control-allow-origin", "https://mine.test");
            co_return response;
        };
    }
};

Request make(std::string method, std::string path, std::vector<std::pair<std::string, std::string>> headers,
             const Cors& section) {
    auto config = std::make_shared<halvern::config::Config>();
    config->cors = section;
    Request request(std::move(method), *halvern::http::uri::Uri::parse(path));
    for (auto& [name, value] : headers) request.headers().append(name, value);
    request.extensions().insert(std::shared_ptr<const halvern::config::Config>(config));
    return request;
}

Response run(const Handler& handler, Request request) {
    pipeline::Pipeline chain({std::make_shared<cors::HandleCors>()}, handler.service());
    return halvern::testkit::run(chain.call(std::move(request)));
}

// Under a default section, paths below /api/ are handled: allow-origin becomes * and a second vary
// header is added. /api itself and other paths keep only the handler's values.
TEST(HandleCors, HandlesOnlyTheConfiguredPaths) {
    const std::pair<std::string, bool> cases[] = {
        {"/api/posts", true}, {"/api/posts/", true}, {"/posts", false}, {"/api", false}};
    for (const auto& [path, handled] : cases) {
        SCOPED_TRACE(path);
        Handler handler;
        Response response = run(handler, make("GET", path, {{"origin", "https://a.test"}}, Cors()));
        EXPECT_EQ(response.headers().get("access-control-allow-origin"),
                  handled ? "*" : "https://mine.test");
        EXPECT_EQ(response.headers().get_all("vary").size(), handled ? 2u : 1u);
    }
}

// A preflight is answered by the layer alone with an empty 200. With no configured lists, the
// requested method and headers are echoed back, and a max_age of 0 is still sent as "0". Vary
// names the three request headers the answer depends on.
TEST(HandleCors, AnswersPreflightsWithoutTheApplication) {
    Cors section;
    section.max_age = halvern::config::env::Seconds(0);
    Handler handler;
    Response preflight = run(handler, make("OPTIONS", "/api/x",
                                           {{"origin", "https://a.test"},
                                            {"access-control-request-method", "PUT"},
                                            {"access-control-request-headers", "x-token"}},
                                           section));
    EXPECT_EQ(*handler.calls, 0);
    EXPECT_EQ(preflight.status(), 200);
    EXPECT_EQ(preflight.body(), "");
    EXPECT_EQ(preflight.headers().get("access-control-allow-origin"), "*");
    EXPECT_EQ(preflight.headers().get("access-control-allow-methods"), "PUT");
    EXPECT_EQ(preflight.headers().get("access-control-allow-headers"), "x-token");
    EXPECT_EQ(preflight.headers().get("access-control-max-age"), "0");
    EXPECT_EQ(preflight.headers().get("vary"),
              "origin, access-control-request-method, access-control-request-headers");
    EXPECT_FALSE(preflight.headers().contains("access-control-allow-credentials"));

    // An OPTIONS request that isn't a preflight reaches the application as it came.
    Response plain = run(handler, make("OPTIONS", "/api/x", {{"origin", "https://a.test"}}, section));
    // The plain OPTIONS reached the handler once, and without a preflight no max-age is added.
    EXPECT_EQ(*handler.calls, 1);
    EXPECT_EQ(plain.body(), "OPTIONS");
    EXPECT_FALSE(plain.headers().contains("access-control-max-age"));
}

// A *. pattern matches one or more subdomain levels but not the bare domain or another scheme. A
// matching origin is echoed, while a refused one gets no allow-origin at all and the handler's own
// value is removed. Credentials and the comma-joined exposed headers are sent either way.
TEST(HandleCors, EchoesOnlyAllowedOriginsAndTheConfiguredLists) {
    Cors section;
    section.allowed_origins = std::vector<std::string>{"https://*.example.com", "https://exact.test"};
    section.allowed_methods = std::vector<std::string>{"GET", "POST"};
    section.allowed_headers = std::vector<std::string>{"x-a", "x-b"};
    section.exposed_headers = {"x-total", "x-page"};
    section.supports_credentials = true;
    const std::pair<std::string, std::optional<std::string_view>> cases[] = {
        {"https://a.example.com", "https://a.example.com"},
        {"https://a.b.example.com", "https://a.b.example.com"},
        {"https://example.com", std::nullopt},
        {"http://a.example.com", std::nullopt},
        {"https://exact.test", "https://exact.test"},
    };
    for (const auto& [origin, allowed] : cases) {
        SCOPED_TRACE(origin);
        Handler handler;
        Response response = run(handler, make("GET", "/api/x", {{"origin", origin}}, section));
        EXPECT_EQ(response.headers().get("access-control-allow-origin"), allowed);
        EXPECT_EQ(response.headers().get("access-control-allow-credentials"), "true");
        EXPECT_EQ(response.headers().get("access-control-expose-headers"), "x-total,x-page");
    }
    Handler handler;
    Response preflight = run(handler, make("OPTIONS", "/api/x",
                                           {{"origin", "https://exact.test"}, {"access-control-request-method", "PUT"}},
                                           section));
    // Configured lists replace the echo of what the preflight asked for.
    EXPECT_EQ(preflight.headers().get("access-control-allow-methods"), "GET,POST");
    EXPECT_EQ(preflight.headers().get("access-control-allow-headers"), "x-a,x-b");
}

// Credentials are refused with the default origins, with "*" and with exposed "*". Origin patterns
// alone satisfy the check, and the layer built from them echoes only origins that match a pattern.
TEST(HandleCors, RefusesCredentialsForAnyOrigin) {
    Cors open;
    open.supports_credentials = true;
    ASSERT_TRUE(cors::problem(open).has_value());
    EXPECT_TRUE(cors::problem(open)->starts_with("CORS `supports_credentials` needs `allowed_origins`"));
    Cors star = open;
    star.allowed_origins = std::vector<std::string>{"*"};
    EXPECT_TRUE(cors::problem(star).has_value());
    Cors exposed = open;
    exposed.allowed_origins = std::vector<std::string>{"https://a.test"};
    exposed.exposed_headers = {"*"};
    EXPECT_EQ(cors::problem(exposed),
              "Invalid CORS configuration: Cannot combine `Access-Control-Allow-Credentials: true` with "
              "`Access-Control-Expose-Headers: *`");
    Cors patterns = open;
    patterns.allowed_origin_patterns = {"https://*.example.com"};
    EXPECT_FALSE(cors::problem(patterns).has_value());
    auto layer = cors::build_layer(patterns);
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->allow_origin("https://a.example.com"), "https://a.example.com");
    EXPECT_EQ(layer->allow_origin("https://evil.test"), std::nullopt);

    // A request that reaches a section the layer can't serve is a server error.
    Handler handler;
    Response refused = run(handler, make("GET", "/api/x", {{"origin", "https://evil.test"}}, open));
    // The handler is never called, and the 500 carries no allow-origin, not even the handler's.
    EXPECT_EQ(refused.status(), 500);
    EXPECT_EQ(*handler.calls, 0);
    EXPECT_FALSE(refused.headers().contains("access-control-allow-origin"));
}

}  // namespace
