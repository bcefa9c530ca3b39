/*
 * Checks that the security-headers middleware adds x-frame-options (SAMEORIGIN) and
 * x-content-type-options (nosniff) to a response. It leaves either header alone when that header
 * is already set. One test runs SecurityHeaders in a pipeline, and one calls add_security_headers
 * directly on responses whose header names differ in case. A third places a failing middleware
 * after it to show that the headers also reach error responses.
 */
#include <halvern/http/middleware/security_headers.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

namespace {

namespace pipeline = halvern::http::middleware::pipeline;
using halvern::http::middleware::security_headers::SecurityHeaders;
using pipeline::Request;
using pipeline::Response;
using halvern::task::Task;

// Sets its own frame option so the tests can see that the middleware neither replaces this value
// nor appends another beside it.
Task<Response> denies_framing(Request) {
    Response response = Response::text(200, "framed");
    response.set_header("x-frame-options", "DENY");
    co_return response;
}

// Fails with 400 without calling the next step, so the only response is the one built from this
// error.
Task<halvern::Result<Response>> fails(Request, pipeline::Next) {
    co_return std::unexpected(halvern::error::Error::with_status(400, "Bad request."));
}

TEST(SecurityHeaders, AddsBothHeadersAndKeepsAValueAlreadySet) {
    pipeline::Pipeline chain({std::make_shared<SecurityHeaders>()}, denies_framing);
    Response response = halvern::testkit::run(chain.call(Request()));
    // Uses get_all rather than get, so a second appended frame-option line would show up as an
    // extra element.
    EXPECT_EQ(response.headers().get_all("x-frame-options"), std::vector<std::string_view>{"DENY"});
    EXPECT_EQ(response.headers().get("x-content-type-options"), "nosniff");
}

TEST(SecurityHeaders, KeepsEitherValueSetInAnyCaseAndAddsOnlyTheOther) {
    Response sniffs = Response::text(200, "sniffed");
    // The name is written in mixed case, yet the lowercase lookups below still find it, so the
    // check for an existing header ignores case.
    sniffs.headers().append("X-Content-Type-Options", "none");
    halvern::http::middleware::security_headers::add_security_headers(sniffs);
    EXPECT_EQ(sniffs.headers().get_all("x-content-type-options"), std::vector<std::string_view>{"none"});
    EXPECT_EQ(sniffs.headers().get_all("x-frame-options"), std::vector<std::string_view>{"SAMEORIGIN"});

    Response both = Response::text(200, "both");
    both.headers().append("x-content-type-options", "none");
    both.headers().append("X-Frame-Options", "DENY");
    halvern::http::middleware::security_headers::add_security_headers(both);
    EXPECT_EQ(both.headers().get_all("x-content-type-options"), std::vector<std::string_view>{"none"});
    EXPECT_EQ(both.headers().get_all("x-frame-options"), std::vector<std::string_view>{"DENY"});
}

TEST(SecurityHeaders, ReachesTheErrorPagesOfLaterMiddlewares) {
    // SecurityHeaders is outermost and fails sits inside it; the 400 error comes back as a
    // response that still carries both defaults.
    auto list = pipeline::MiddlewareList::from(SecurityHeaders());
    list.append_list(pipeline::MiddlewareList::from_fn<fails>("fails"));
    pipeline::Service service = pipeline::apply_config(list, denies_framing);
    Response response = halvern::testkit::run(service(Request()));
    EXPECT_EQ(response.status(), 400);
    EXPECT_EQ(response.headers().get("x-frame-options"), "SAMEORIGIN");
    EXPECT_EQ(response.headers().get("x-content-type-options"), "nosniff");
}

}  // namespace
