/*
 * Checks the error boundary around a middleware pipeline. Failures anywhere in the chain become
 * error pages before the outer middleware finishes its own work: a middleware that panics, a
 * middleware or service that panics before it returns a task, or a response that carries an error.
 * A page keeps the failed response's ordinary headers but not its body headers. When an
 * ErrorPageHandler is placed among an App's builtins and the call runs inside that App's context,
 * its renderers are used. A renderer that panics leads to a plain 500 page, and a renderer's own
 * failure is rendered as a nested page. A response whose body is still to be made carries a
 * RenderRequest holding the request head.
 */
#include <halvern/context/context.hpp>
#include <halvern/errors/boundary.hpp>
#include <halvern/errors/error_pages.hpp>
#include <halvern/http/file.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/panic.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

#include "support/http/accepting.hpp"

namespace {

namespace pipeline = halvern::http::middleware::pipeline;
using halvern::error::Error;
using halvern::errors::ErrorPageHandler;
using halvern::errors::Handled;
using pipeline::Next;
using pipeline::Request;
using pipeline::Response;
using halvern::task::Task;
using halvern::testing_http::accepting;

// Panics as soon as its coroutine body runs, so neither `next` nor `answers` is reached. The
// unreachable co_return is what makes this function a coroutine, unlike ThrowingAtCall below.
class Panicking final : public pipeline::Middleware {
public:
    Task<halvern::Result<Response>> handle(Request, Next) const override {
        halvern::panic("the middleware broke");
        co_return Response(200);
    }
};

// Sets a header on the way out, whatever the response.
class Stamping final : public pipeline::Middleware {
public:
    // Awaits `next` first, so the header is added only after the inner chain has finished. The
    // tests read "500" here, which shows the inner failure had already become a page by then.
    Task<halvern::Result<Response>> handle(Request request, Next next) const override {
        Response response = co_await std::move(next).run(std::move(request));
        response.headers().append("x-outer-saw", std::to_string(response.status()));
        co_return response;
    }
};

// A failed 404 response that also carries a custom header and two body headers. Neither body
// header can match the page the boundary renders: a length of 999 and a plain-text type.
Task<Response> fails_with_headers(Request) {
    Response failed = halvern::http::response::into_response(Error::from_status(404));
    failed.set_header("x-trace", "abc");
    failed.set_header("content-length", "999");
    failed.set_header("content-type", "text/plain");
    co_return failed;
}

// Innermost service for chains that should succeed. In the panic tests it is never called.
Task<Response> answers(Request) { co_return Response::text(200, "fine"); }

// Stamping is outer and Panicking inner, and the client accepts JSON, so the body is the
// production JSON page. The panic ends up in the Handled record, whose text ends with the panic
// message. No bare Error extension is left on the response.
TEST(ErrorBoundary, APanickingMiddlewareBecomesAServerErrorPageBeforeTheOuterOneSeesIt) {
    pipeline::Pipeline chain({std::make_shared<Stamping>(), std::make_shared<Panicking>()}, answers);
    Response response = halvern::testkit::run(chain.call(accepting("application/json")));
    EXPECT_EQ(response.status(), 500);
    EXPECT_EQ(response.body(), R"({"message":"Server Error"})");
    EXPECT_EQ(response.headers().get("x-outer-saw"), "500");
    const Handled* handled = response.extensions().get<Handled>();
    ASSERT_NE(handled, nullptr);
    EXPECT_TRUE(handled->error.to_string().ends_with(": the middleware broke")) << handled->error.to_string();
    EXPECT_EQ(response.extensions().get<Error>(), nullptr);
}

// Fails in the call itself, before it hands over a task.
class ThrowingAtCall final : public pipeline::Middleware {
public:
    // Has no co_await or co_return, so this is an ordinary function returning a Task. The panic
    // fires while `handle` is being called, before there is any task to await.
    Task<halvern::Result<Response>> handle(Request, Next) const override { halvern::panic("no task"); }
};

TEST(ErrorBoundary, AFailureBeforeATaskIsHandedOverBecomesAServerErrorPage) {
    // The same early failure, but raised by the service instead of a middleware.
    pipeline::Service throwing = [](Request) -> Task<Response> { halvern::panic("no task"); };
    pipeline::Pipeline chains[] = {
        pipeline::Pipeline({std::make_shared<Stamping>(), std::make_shared<ThrowingAtCall>()}, answers),
        pipeline::Pipeline({std::make_shared<Stamping>()}, throwing),
    };
    // Both chains must give the same 500 JSON page, and Stamping must still run on it and see the
    // 500.
    for (const pipeline::Pipeline& chain : chains) {
        Response response = halvern::testkit::run(chain.call(accepting("application/json")));
        EXPECT_EQ(response.status(), 500);
        EXPECT_EQ(response.body(), R"({"message":"Server Error"})");
        EXPECT_EQ(response.headers().get("x-outer-saw"), "500");
    }
}

// With no middleware at all, the 404 still becomes an HTML page. The x-trace header survives,
// content-length is dropped, and text/plain gives way to a single HTML content type.
TEST(ErrorBoundary, KeepsTheFailedResponsesHeadersButNotItsBodyHeaders) {
    pipeline::Pipeline chain({}, fails_with_headers);
    Response page = halvern::testkit::run(chain.call(accepting("text/html")));
    EXPECT_EQ(page.status(), 404);
    EXPECT_EQ(page.headers().get("x-trace"), "abc");
    EXPECT_FALSE(page.headers().contains("content-length"));
    EXPECT_EQ(page.headers().get_all("content-type"), std::vector<std::string_view>{"text/html; charset=utf-8"});
}

// A Handled record alone does not call for a page, so needs_finishing is false. finish hands the
// response back with its body and record intact. A default Request serves as the head.
TEST(ErrorBoundary, AResponseWithoutAnErrorPassesUnchanged) {
    Response done = Response::text(200, "done");
    done.extensions().insert(Handled{Error::from_status(404), false});
    EXPECT_FALSE(halvern::errors::boundary::needs_finishing(done));
    const Request head;
    Response passed = halvern::testkit::run(halvern::errors::boundary::finish(std::move(done), head));
    EXPECT_EQ(passed.body(), "done");
    EXPECT_NE(passed.extensions().get<Handled>(), nullptr);
}

// The renderer panics while rendering the 404. The result is a plain 500 HTML page, and its
// Handled record holds the renderer's panic rather than the 404.
TEST(ErrorBoundary, APanicWhileRenderingGivesTheFallbackPage) {
    halvern::errors::PageSettings settings;
    settings.renderers.push_back([](const Error&, const Request&, std::uint16_t) -> std::optional<Response> {
        halvern::panic("the renderer broke");
    });
    halvern::testkit::AppParts parts;
    parts.builtins.insert(std::make_shared<ErrorPageHandler>(std::move(settings), nullptr, false));
    auto context = halvern::testkit::App(std::move(parts)).context();

    pipeline::Pipeline chain({}, fails_with_headers);
    Response fallback = halvern::testkit::run(context.scope(chain.call(accepting("text/html"))));
    EXPECT_EQ(fallback.status(), 500);
    EXPECT_NE(fallback.body().find("<title>500 Server Error</title>"), std::string::npos);
    EXPECT_TRUE(fallback.extensions().get<Handled>()->error.to_string().ends_with(": the renderer broke"));
}

// A page that is itself an answer left to produce is produced after rendering; when its file is
// missing, that 404 becomes the nested page, which keeps the record of the first error.
TEST(ErrorBoundary, APageLeftAsAFileAnswerIsProducedAndAMissingOneNestsItsError) {
    // The third argument, false, keeps production pages. The renderer answers every error with a
    // file response whose file does not exist.
    halvern::errors::PageSettings settings;
    settings.renderers.push_back([](const Error&, const Request&, std::uint16_t) -> std::optional<Response> {
        return halvern::http::file::FileResponse::show("no/such/page.html").into_response();
    });
    halvern::testkit::AppParts parts;
    parts.builtins.insert(std::make_shared<ErrorPageHandler>(std::move(settings), nullptr, false));
    auto context = halvern::testkit::App(std::move(parts)).context();

    auto teapot = [](Request) -> Task<Response> {
        co_return halvern::http::response::into_response(Error::with_status(418, "No coffee."));
    };
    pipeline::Pipeline chain({}, teapot);
    // The 418 goes to the renderer and the missing file yields a 404. That 404 is rendered as JSON
    // for this client, while Handled still holds the first error, "No coffee.".
    Response page = halvern::testkit::run(context.scope(chain.call(accepting("application/json"))));
    EXPECT_EQ(page.status(), 404);
    EXPECT_EQ(page.body(), R"({"message":"Not Found"})");
    EXPECT_EQ(page.extensions().get<Error>(), nullptr);
    const Handled* handled = page.extensions().get<Handled>();
    ASSERT_NE(handled, nullptr);
    EXPECT_EQ(handled->error.to_string(), "No coffee.");
}

}  // namespace

namespace later {

// Marker kept in a request's extensions. Its name shows which copy of the request the boundary
// stored.
struct SeenBy {
    std::string name;
};

// Marks the request, so the head the boundary keeps shows which one it copied.
class Marking final : public pipeline::Middleware {
public:
    // The marker is inserted before calling `next`, so only copies of the request taken after this
    // middleware ran carry it.
    Task<halvern::Result<Response>> handle(Request request, Next next) const override {
        request.extensions().insert(SeenBy{"inner"});
        co_return co_await std::move(next).run(std::move(request));
    }
};

// A page the front end renders after the chain, as the boundary sees it: a body still to be made.
Task<Response> leaves_a_page(Request) {
    // A 200 whose body is marked as still to be made. The boundary answers this by attaching a
    // RenderRequest.
    Response answer(200);
    answer.set_pending_body(true);
    co_return answer;
}

Task<Response> fails(Request) { co_return halvern::http::response::into_response(Error::from_status(404)); }

}  // namespace later

// The kept head carries the "inner" marker. So it is the request as the service received it, after
// Marking ran, not the one the chain was called with.
TEST(ErrorBoundary, PagesLeftForLaterKeepTheHeadOfTheRequestTheyAnswer) {
    using halvern::errors::boundary::RenderRequest;

    pipeline::Pipeline chain({std::make_shared<later::Marking>()}, later::leaves_a_page);
    Response left = halvern::testkit::run(chain.call(accepting("text/html")));
    const RenderRequest* kept = left.extensions().get<RenderRequest>();
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(kept->head, nullptr);
    const auto* seen = kept->head->extensions().get<later::SeenBy>();
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->name, "inner");

    // An error page that is itself left for later (the request's own renderer) keeps it too.
    using Render = std::function<Response(std::uint16_t, std::string_view)>;
    // Renderer stored on the request as its ErrorPages. It ignores the message and returns an
    // empty page of the given status with its body left pending.
    auto renderer = std::make_shared<const Render>([](std::uint16_t status, std::string_view) {
        Response page(status);
        page.set_pending_body(true);
        return page;
    });
    Request request = accepting("application/json");
    // With the x-inertia header, the 404 is rendered by this renderer, so the page stays pending
    // and gets a RenderRequest.
    request.headers().append("x-inertia", "true");
    request.extensions().insert(halvern::errors::ErrorPages{renderer});
    pipeline::Pipeline failing({}, later::fails);
    Response page = halvern::testkit::run(failing.call(std::move(request)));
    EXPECT_EQ(page.status(), 404);
    EXPECT_NE(page.extensions().get<RenderRequest>(), nullptr);
    // A client that asks for JSON outside the front end gets the JSON page.
    Request plain = accepting("application/json");
    // Without x-inertia, this JSON client gets the JSON page instead of the renderer's empty
    // pending one, and no RenderRequest is attached.
    plain.extensions().insert(halvern::errors::ErrorPages{renderer});
    Response json = halvern::testkit::run(failing.call(std::move(plain)));
    EXPECT_EQ(json.body(), R"({"message":"Not Found"})");
    EXPECT_EQ(json.extensions().get<RenderRequest>(), nullptr);

    // A finished 200 with a body needs no later rendering, so it carries no RenderRequest.
    EXPECT_EQ(halvern::testkit::run(pipeline::Pipeline({}, answers).call(accepting("text/html")))
                  .extensions()
                  .get<RenderRequest>(),
              nullptr);
}
