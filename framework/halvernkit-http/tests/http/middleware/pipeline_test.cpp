/*
 * Tests the middleware pipeline and the builders that produce it. Coroutine middlewares run in
 * list order going in and in reverse coming out; one that answers or fails ends the chain, and an
 * error is rendered as a page before the layers outside see it. Inline middlewares (a `before`
 * step, an optional `after` step, or a fallback to the full coroutine form) run in order among
 * coroutine ones. Test middlewares share a `Trace` list to record order and leave a `Mark`
 * extension to show which one touched the request last. The later tests cover `MiddlewareList`
 * entries, the default groups and `apply_config`, which wraps a router in the global list and
 * optional layer.
 */
#include <halvern/errors/error_pages.hpp>
#include <halvern/http/middleware/detail/inline_middleware.hpp>
#include <halvern/http/middleware/input.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/panic.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace pipeline = halvern::http::middleware::pipeline;
namespace limits = halvern::http::middleware::limits;
// The built-in middlewares' inline form, which these tests drive directly.
namespace inline_form = halvern::http::middleware::detail;
using halvern::Result;
using halvern::error::Error;
using pipeline::Next;
using pipeline::Request;
using pipeline::Response;
using halvern::task::Task;

using Trace = std::shared_ptr<std::vector<std::string>>;

// Each tracer inserts its own `Mark`, replacing the one before, so the endpoint sees the innermost
// tracer's name.
struct Mark {
    std::string name;
};

// Writes "<name> in" and "<name> out" around the rest of the chain, and leaves its mark.
class Tracing final : public pipeline::Middleware {
public:
    Tracing(std::string name, Trace trace) : name_(std::move(name)), trace_(std::move(trace)) {}
    // Records entry, marks the request, awaits the rest of the chain through a moved `Next`, then
    // records exit.
    Task<Result<Response>> handle(Request request, Next next) const override {
        trace_->push_back(name_ + " in");
        request.extensions().insert(Mark{name_});
        // `run` gives a plain `Response`, not a `Result`: failures further in have already been
        // turned into pages, as the error test shows.
        Response response = co_await std::move(next).run(std::move(request));
        trace_->push_back(name_ + " out");
        co_return response;
    }

private:
    std::string name_;
    Trace trace_;
};

class Answering final : public pipeline::Middleware {
public:
    // Answers 204 without calling `next`, so nothing after it runs.
    Task<Result<Response>> handle(Request, Next) const override { co_return Response::text(204, ""); }
};

class Failing final : public pipeline::Middleware {
public:
    Task<Result<Response>> handle(Request, Next) const override {
        // Fails with status 418 without calling `next`; the pipeline renders this error as a page.
        co_return std::unexpected(Error::with_status(418, "No coffee."));
    }
};

// The endpoint records that it ran and which mark the last middleware left.
pipeline::Service endpoint(Trace trace) {
    // The lambda holds its own copy of the shared trace pointer, so the list outlives the call
    // that built the service.
    return [trace](Request request) -> Task<Response> {
        const Mark* mark = request.extensions().get<Mark>();
        trace->push_back("endpoint sees " + (mark ? mark->name : std::string("nothing")));
        co_return Response(200);
    };
}

Response call(const pipeline::Service& service, Request request = Request()) {
    // Runs the service to completion with the testkit; by default the request is empty, with no
    // headers or extensions.
    return halvern::testkit::run(service(std::move(request)));
}

TEST(Pipeline, RunsTheListInOrderInAndInReverseOut) {
    auto trace = std::make_shared<std::vector<std::string>>();
    pipeline::Pipeline chain({std::make_shared<Tracing>("A", trace), std::make_shared<Tracing>("B", trace),
                              std::make_shared<Tracing>("C", trace)},
                             endpoint(trace));
    EXPECT_EQ(call(chain.service()).status(), 200);
    // Three tracers around the endpoint, so the endpoint sees C's mark, the innermost one.
    EXPECT_EQ(*trace, (std::vector<std::string>{"A in", "B in", "C in", "endpoint sees C", "C out", "B out", "A out"}));
    // The shared list starts again at its first middleware for the next request.
    trace->clear();
    call(chain.service());
    EXPECT_EQ(trace->front(), "A in");
}

TEST(Pipeline, AMiddlewareThatAnswersEndsTheChain) {
    auto trace = std::make_shared<std::vector<std::string>>();
    pipeline::Pipeline chain({std::make_shared<Tracing>("A", trace), std::make_shared<Answering>(),
                              std::make_shared<Tracing>("C", trace)},
                             endpoint(trace));
    EXPECT_EQ(call(chain.service()).status(), 204);
    // The answer from the middle middleware skips C and the endpoint, but A still records its exit
    // and gets the 204.
    EXPECT_EQ(*trace, (std::vector<std::string>{"A in", "A out"}));
}

TEST(Pipeline, AnErrorBecomesItsPageBeforeTheMiddlewareOutsideSeesIt) {
    auto trace = std::make_shared<std::vector<std::string>>();
    pipeline::Pipeline chain({std::make_shared<Tracing>("A", trace), std::make_shared<Failing>()}, endpoint(trace));
    Request request;
    request.headers().append("accept", "application/json");
    Response response = call(chain.service(), std::move(request));
    EXPECT_EQ(response.status(), 418);
    // The Accept header asks for JSON, so the error page is the JSON form of the error's message.
    EXPECT_EQ(response.body(), R"({"message":"No coffee."})");
    // After rendering, the response carries the error only as `Handled`, not as a raw `Error`; A
    // exits normally and sees the rendered page.
    EXPECT_EQ(response.extensions().get<Error>(), nullptr);
    const auto* handled = response.extensions().get<halvern::errors::Handled>();
    ASSERT_NE(handled, nullptr);
    EXPECT_EQ(handled->error.to_string(), "No coffee.");
    EXPECT_EQ(*trace, (std::vector<std::string>{"A in", "A out"}));
}

// A `Pass` with `carry.after` set; both inline middlewares here that have an `after` step return
// it when they let a request through.
inline_form::Pass passing_to_after() {
    inline_form::Pass pass;
    pass.carry.after = true;
    return pass;
}

// The inline form of `Tracing`: "<name> in" before, "<name> out" after, and its mark.
class InlineTracing final : public inline_form::InlineMiddleware {
public:
    InlineTracing(std::string name, Trace trace) : name_(std::move(name)), trace_(std::move(trace)) {}
    // The same entry record and mark as `Tracing`, done before the chain continues and without
    // awaiting it.
    inline_form::Verdict before(Request& request) const override {
        trace_->push_back(name_ + " in");
        request.extensions().insert(Mark{name_});
        return passing_to_after();
    }
    // Declares an `after` step; `after` then records the status of the response coming back out.
    bool has_after() const noexcept override { return true; }
    void after(Response& response, inline_form::Carry&) const override {
        trace_->push_back(name_ + " out saw " + std::to_string(response.status()));
    }

private:
    std::string name_;
    Trace trace_;
};

// Asks for JSON on the way in.
class AskingJson final : public inline_form::InlineMiddleware {
public:
    // Replaces any Accept header with JSON and passes with nothing to do afterwards.
    inline_form::Verdict before(Request& request) const override {
        request.headers().remove("accept");
        request.headers().append("accept", "application/json");
        return inline_form::Pass{};
    }
};

// What an inline middleware does to a request that comes in. One that passes asks for HTML, so a
// page made for the changed request differs from one made for the head it saw.
enum class Misstep { fail_before, panic_before, panic_after, wait };

// Checks the misstep in order: a wait, a panic, a failure, and otherwise it switches Accept to
// HTML and passes. Only `panic_after` declares an `after` step, and that step always panics.
class Stumbling final : public inline_form::InlineMiddleware {
public:
    Stumbling(Misstep misstep, Trace trace) : misstep_(misstep), trace_(std::move(trace)) {}
    inline_form::Verdict before(Request& request) const override {
        if (misstep_ == Misstep::wait) return inline_form::Wait{};
        if (misstep_ == Misstep::panic_before) halvern::panic("before broke");
        if (misstep_ == Misstep::fail_before) return inline_form::Answer{std::unexpected(Error::with_status(418, "No coffee."))};
        request.headers().remove("accept");
        request.headers().append("accept", "text/html");
        return passing_to_after();
    }
    bool has_after() const noexcept override { return misstep_ == Misstep::panic_after; }
    void after(Response&, inline_form::Carry&) const override { halvern::panic("after broke"); }
    // The full form, for a request `before` waits on.
    Task<Result<Response>> handle(Request request, Next next) const override {
        // Appears in the trace only when `before` returned `Wait` and the pipeline fell back to
        // this full form.
        trace_->push_back("waited");
        co_return co_await std::move(next).run(std::move(request));
    }

private:
    Misstep misstep_;
    Trace trace_;
};

// Runs another middleware's coroutine form.
class Delegating final : public pipeline::Middleware {
public:
    // Holds an inline middleware and calls its coroutine `handle` directly, which shows that
    // `handle` also runs the inner one's `before` and `after` steps.
    explicit Delegating(std::shared_ptr<const pipeline::Middleware> inner) : inner_(std::move(inner)) {}
    Task<Result<Response>> handle(Request request, Next next) const override {
        return inner_->handle(std::move(request), std::move(next));
    }

private:
    std::shared_ptr<const pipeline::Middleware> inner_;
};

TEST(Pipeline, InlineMiddlewaresRunInOrderAmongCoroutineOnes) {
    auto trace = std::make_shared<std::vector<std::string>>();
    pipeline::Pipeline chain({std::make_shared<InlineTracing>("A", trace), std::make_shared<Tracing>("B", trace),
                              std::make_shared<InlineTracing>("C", trace),
                              std::make_shared<Delegating>(std::make_shared<InlineTracing>("D", trace))},
                             endpoint(trace));
    EXPECT_EQ(call(chain.service()).status(), 200);
    // A, C and D are inline and B is a coroutine middleware; D runs through `Delegating`. All of
    // them interleave in the same in/out order, and each inline `after` sees the 200.
    EXPECT_EQ(*trace, (std::vector<std::string>{"A in", "B in", "C in", "D in", "endpoint sees D", "D out saw 200",
                                                "C out saw 200", "B out", "A out saw 200"}));
}

// Each misstep ends as the page of the head the middleware saw (JSON, as the layer before it asked,
// and before its own change), which the middleware outside it then sees; a wait runs the full form.
TEST(Pipeline, AnInlineMiddlewaresBoundaryFinishesWithTheHeadItSaw) {
    struct Case {
        Misstep misstep;
        unsigned short status;
        std::string body;
        std::vector<std::string> trace;
    };
    // `fail_before` renders the 418 as JSON. `panic_before` becomes a generic 500. With
    // `panic_after`, C and the endpoint have finished with 200, yet A sees 500 from the failed
    // `after`. `wait` goes through `handle` and ends normally with an empty 200.
    const Case cases[] = {
        {Misstep::fail_before, 418, R"({"message":"No coffee."})", {"A in", "A out saw 418"}},
        {Misstep::panic_before, 500, R"({"message":"Server Error"})", {"A in", "A out saw 500"}},
        {Misstep::panic_after, 500, R"({"message":"Server Error"})",
         {"A in", "C in", "endpoint sees C", "C out saw 200", "A out saw 500"}},
        {Misstep::wait, 200, "", {"A in", "waited", "C in", "endpoint sees C", "C out saw 200", "A out saw 200"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.status);
        auto trace = std::make_shared<std::vector<std::string>>();
        pipeline::Pipeline chain({std::make_shared<InlineTracing>("A", trace), std::make_shared<AskingJson>(),
                                  std::make_shared<Stumbling>(test.misstep, trace),
                                  std::make_shared<InlineTracing>("C", trace)},
                                 endpoint(trace));
        Request request;
        // The client asks for HTML, `AskingJson` turns that into JSON, and `Stumbling` would
        // switch it back. JSON pages therefore show that the head `Stumbling` received is used,
        // not the client's and not its own change.
        request.headers().append("accept", "text/html");
        Response response = call(chain.service(), std::move(request));
        EXPECT_EQ(response.status(), test.status);
        EXPECT_EQ(response.body(), test.body);
        // In every case, no raw `Error` is left on the response that reaches the client.
        EXPECT_EQ(response.extensions().get<Error>(), nullptr);
        EXPECT_EQ(*trace, test.trace);
    }
}

// A free function in middleware form: it leaves a "function" mark and hands the request on
// unchanged.
Task<Result<Response>> stamp(Request request, Next next) {
    request.extensions().insert(Mark{"function"});
    co_return co_await std::move(next).run(std::move(request));
}

TEST(MiddlewareList, EntriesCarryTheirTypeNameIdentitiesAndNoLimits) {
    // `from` and `append` chain entries built from middleware values, and `append_list` adds the
    // entries of another list; `from_fn` takes the function as a template argument and the name to
    // display.
    auto list = pipeline::MiddlewareList::from(Answering()).append(Failing());
    list.append_list(pipeline::MiddlewareList::from_fn<&stamp>("app::http::middleware::stamp"));
    ASSERT_EQ(list.size(), 3u);
    const auto& first = list.entries()[0];
    // A class entry is named after its type as the compiler writes it, anonymous namespace
    // included, and both its identities are that type.
    EXPECT_EQ(first.name, "{anonymous}::Answering");
    EXPECT_EQ(first.identities[0], std::type_index(typeid(Answering)));
    EXPECT_EQ(first.identities[1], std::type_index(typeid(Answering)));
    EXPECT_TRUE(first.limits.is_unset());
    EXPECT_EQ(list.entries()[2].name, "app::http::middleware::stamp");

    auto trace = std::make_shared<std::vector<std::string>>();
    // `wrap` puts the entry around the given service; the endpoint then sees the function's mark.
    call(list.entries()[2].wrap(endpoint(trace)));
    EXPECT_EQ(*trace, (std::vector<std::string>{"endpoint sees function"}));
}

TEST(MiddlewareGroups, DefaultsGuardThenTrimThenNullTheInputAndGiveTheWebGroupItsSession) {
    auto groups = pipeline::MiddlewareGroups::defaults();
    std::vector<std::string_view> names;
    for (const auto& entry : groups.global.entries()) names.push_back(entry.name);
    // The global defaults run in this order: security headers, host trust, CORS, method spoofing,
    // then trimming strings and converting empty strings to null.
    EXPECT_EQ(names, (std::vector<std::string_view>{"halvern::http::middleware::security_headers::SecurityHeaders",
                                                    "halvern::http::middleware::hosts::TrustHosts",
                                                    "halvern::http::middleware::cors::HandleCors",
                                                    "halvern::http::middleware::spoofing::SpoofMethods",
                                                    "halvern::http::middleware::input::TrimStrings",
                                                    "halvern::http::middleware::input::ConvertEmptyStringsToNull"}));
    std::vector<std::string_view> web;
    for (const auto& entry : groups.web.entries()) web.push_back(entry.name);
    EXPECT_EQ(web, (std::vector<std::string_view>{"halvern::cookie::EncryptCookies",
                                                  "halvern::session::middleware::StartSession",
                                                  "halvern::session::forgery::PreventRequestForgery"}));
    EXPECT_TRUE(groups.api.empty());
    // The api group is empty and no trusted proxies are set by default.
    EXPECT_FALSE(groups.trusted_proxies.has_value());
}

pipeline::MiddlewareEntry with_limits(limits::RouteLimits route_limits, pipeline::MiddlewareList list) {
    // Copies the list's first entry and gives it the route limits, so the tests can attach limits
    // to a ready-made entry.
    pipeline::MiddlewareEntry entry = list.entries().front();
    entry.limits = route_limits;
    return entry;
}

TEST(ApplyConfig, RunsTheGlobalListInFrontOfTheRouterAndTheLastLimitWins) {
    auto trace = std::make_shared<std::vector<std::string>>();
    auto seen = std::make_shared<std::vector<std::string>>();
    pipeline::MiddlewareList global;
    global.push(with_limits({.body = limits::Setting<std::uint64_t>::of(10)},
                            pipeline::MiddlewareList::from(Tracing("A", trace))));
    // B comes after A and sets a body limit of 20 with uploads off, so B's settings win where both
    // are set.
    global.push(with_limits({.body = limits::Setting<std::uint64_t>::of(20), .uploads = limits::Setting<std::uint64_t>::off()},
                            pipeline::MiddlewareList::from(Tracing("B", trace))));
    pipeline::Service router = [seen](Request request) -> Task<Response> {
        const auto* body = request.extensions().get<limits::LimitBody>();
        const auto* uploads = request.extensions().get<limits::LimitUploads>();
        // Prints 0 when no body limit is stored, "set" or "off" for a stored upload limit and
        // "absent" when none is stored, and whether a `Timeout` extension is stored.
        seen->push_back(fmt::format("body {} uploads {} timeout {}", body && body->bytes ? *body->bytes : 0,
                                    uploads ? (uploads->bytes ? "set" : "off") : "absent",
                                    request.extensions().get<limits::Timeout>() ? "stored" : "absent"));
        co_return Response(404);
    };
    auto service = pipeline::apply_config(global, router);
    EXPECT_EQ(call(service).status(), 404);
    EXPECT_EQ(*trace, (std::vector<std::string>{"A in", "B in", "B out", "A out"}));
    // The last entry's body limit of 20 wins over 10, B's `off()` is stored as `LimitUploads` with
    // no bytes, and no timeout is stored because no entry set one.
    EXPECT_EQ(*seen, (std::vector<std::string>{"body 20 uploads off timeout absent"}));
}

TEST(ApplyConfig, PutsTheLayerAroundTheEntriesFromItsPositionOn) {
    auto trace = std::make_shared<std::vector<std::string>>();
    pipeline::MiddlewareList global =
        pipeline::MiddlewareList::from(Tracing("A", trace)).append(Tracing("B", trace)).append(Tracing("C", trace));
    pipeline::Layer around = [trace](pipeline::Service inner) -> pipeline::Service {
        return [trace, inner](Request request) -> Task<Response> {
            trace->push_back("layer");
            co_return co_await inner(std::move(request));
        };
    };
    // The position is the number of entries that run before the layer: 0 puts it outside A, 1
    // between A and B, and 3 after C, just in front of the endpoint.
    const std::pair<std::size_t, std::vector<std::string>> cases[] = {
        {0, {"layer", "A in", "B in", "C in", "endpoint sees C"}},
        {1, {"A in", "layer", "B in", "C in", "endpoint sees C"}},
        {3, {"A in", "B in", "C in", "layer", "endpoint sees C"}},
    };
    for (const auto& [after, expected] : cases) {
        SCOPED_TRACE(after);
        trace->clear();
        call(pipeline::apply_config(global, endpoint(trace), around, after));
        ASSERT_GE(trace->size(), expected.size());
        // Only the first five records are compared; the exit records that follow are not part of
        // this check.
        EXPECT_EQ(std::vector<std::string>(trace->begin(), trace->begin() + 5), expected);
    }
}

TEST(ApplyConfig, AnEmptyListLeavesTheRouterAlone) {
    auto trace = std::make_shared<std::vector<std::string>>();
    // With no entries, the router is called directly and sees no mark.
    auto service = pipeline::apply_config(pipeline::MiddlewareList(), endpoint(trace));
    call(service);
    EXPECT_EQ(*trace, (std::vector<std::string>{"endpoint sees nothing"}));
}

}  // namespace
