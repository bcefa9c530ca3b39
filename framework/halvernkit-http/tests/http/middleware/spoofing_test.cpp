/*
 * Checks SpoofMethods, which lets a POST take another method from the x-http-method-override
 * header, a _method body field or a _method query parameter. An echo endpoint answers with the
 * method it received, so each table case compares the response body with the method it expects.
 * The cases fix the order: a present header decides alone, then the form or multipart field, then
 * the query. GET is never changed, and only PUT, PATCH and DELETE are taken. The last test covers
 * how a LimitBody cap decides whether the body is read at all.
 */
#include <halvern/http/middleware/limits.hpp>
#include <halvern/http/middleware/spoofing.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

namespace pipeline = halvern::http::middleware::pipeline;
using halvern::http::middleware::spoofing::SpoofMethods;
using pipeline::Request;
using pipeline::Response;
using halvern::task::Task;

// Answers with the method it saw as the body.
Task<Response> echo_method(Request request) { co_return Response::text(200, request.method()); }

struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::optional<std::string> override_header;
    std::optional<std::string> content_type;
    std::string body;
    std::string expected;
};

// Adds content-length only alongside a content type, so cases without one declare no body.
Request make(const Case& c) {
    halvern::http::headers::HeaderMap headers;
    if (c.override_header) headers.append("x-http-method-override", *c.override_header);
    if (c.content_type) {
        headers.append("content-type", *c.content_type);
        headers.append("content-length", std::to_string(c.body.size()));
    }
    return Request(c.method, *halvern::http::uri::Uri::parse(c.target), std::move(headers), c.body);
}

TEST(SpoofMethods, FollowsTheSourcesInOrder) {
    const std::string form = "application/x-www-form-urlencoded";
    const std::string multipart = "multipart/form-data; boundary=b";
    const std::string multipart_body = "--b\r\nContent-Disposition: form-data; name=\"_method\"\r\n\r\ndelete\r\n--b--\r\n";
    // Values are upper-cased, so put becomes PUT. An override header of GET keeps POST and hides
    // the form field, while the header value p u t is passed over and the query decides. A JSON
    // body is not read for _method.
    const Case cases[] = {
        {"header", "POST", "/posts/7", "put", std::nullopt, "", "PUT"},
        {"header decides alone", "POST", "/posts/7", "GET", form, "_method=DELETE", "POST"},
        {"form field", "POST", "/posts/7", std::nullopt, form, "_method=patch", "PATCH"},
        {"GET is never spoofed", "GET", "/posts/7?_method=DELETE", std::nullopt, std::nullopt, "", "GET"},
        {"query", "POST", "/posts/7?_method=delete", std::nullopt, form, "title=x", "DELETE"},
        {"form before query", "POST", "/posts/7?_method=delete", std::nullopt, form, "_method=put", "PUT"},
        {"spaces name no method", "POST", "/posts/7", std::nullopt, form, "_method=+put+", "POST"},
        {"only PUT, PATCH, DELETE", "POST", "/posts/7", std::nullopt, form, "_method=OPTIONS", "POST"},
        {"JSON input not loaded", "POST", "/posts/7", std::nullopt, "application/json", "{\"_method\":\"PUT\"}",
         "POST"},
        {"multipart field", "POST", "/posts/7", std::nullopt, multipart, multipart_body, "DELETE"},
        {"header not visible", "POST", "/posts/7?_method=patch", "p u t", std::nullopt, "", "PATCH"},
    };
    // One pipeline and one SpoofMethods instance serve every case in the table.
    pipeline::Pipeline chain({std::make_shared<SpoofMethods>()}, echo_method);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Response response = halvern::testkit::run(chain.call(make(c)));
        EXPECT_EQ(response.status(), 200);
        EXPECT_EQ(response.body(), c.expected);
    }
}

TEST(SpoofMethods, LeavesAFormDeclaredOverItsLimitUnreadAndFailsWithTheLoader) {
    pipeline::Pipeline chain({std::make_shared<SpoofMethods>()}, echo_method);
    // The form declares 14 bytes, over the cap of 4 set below, so only the query's put is seen.
    Case over{"over", "POST", "/posts/7?_method=put", std::nullopt, "application/x-www-form-urlencoded",
              "_method=delete", ""};
    Request declared = make(over);
    declared.extensions().insert(halvern::http::middleware::limits::LimitBody{4});
    // Declared over the cap: the body is left alone and the query decides.
    EXPECT_EQ(halvern::testkit::run(chain.call(std::move(declared))).body(), "PUT");

    // Declared within the cap but longer: the load fails, and so does the request, with the 413.
    Request longer = make(Case{"longer", "POST", "/", std::nullopt, "application/x-www-form-urlencoded",
                               "_method=put&title=xxxxxxxxxx", ""});
    // The real body is 28 bytes but the header claims 8, within the cap of 10. Reading therefore
    // starts, and the extra bytes bring the 413.
    longer.headers().set("content-length", "8");
    longer.extensions().insert(halvern::http::middleware::limits::LimitBody{10});
    EXPECT_EQ(halvern::testkit::run(chain.call(std::move(longer))).status(), 413);
}

}  // namespace
