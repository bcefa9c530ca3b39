/*
 * Checks that head settings on a route merge at registration and reach the head state a handler
 * sees.
 */
#include "routing/fixture.hpp"

#include <halvern/context/context.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/head/state.hpp>
#include <halvern/http/uri.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

namespace {

using namespace routing_fixture;
namespace head = halvern::head;

// Written by page so the test can read the route title the handler saw.
std::optional<head::Title> seen_route_title;

halvern::task::Task<Response> page() {
    head::HeadState state = head::current_state();
    seen_route_title = state.route ? state.route->title_value() : std::nullopt;
    co_return Response::text(200, "page");
}

TEST(RouteHead, MergesOnRegistrationAndReachesTheRequestsHeadState) {
    table::RouteGroup group;
    // The second head call's title replaces the first, so the handler should see "Sign in".
    group.get("/page", HALVERN_HANDLER(page)).head(head::Head::make().title("First").description("d")).head(head::Head::make().title("Sign in"));
    auto routes = build(group);
    ASSERT_NE(routes, nullptr);
    auto context = halvern::testkit::App().context(halvern::context::RequestScope::Fields{});
    Request request("GET", *halvern::http::uri::Uri::parse("/page"));
    request.headers().append("host", "journal.test");
    // The router records what it records when it is called, as the kernel calls it: in the context.
    auto answer = context.sync_scope([&] { return routes->router()(std::move(request)); });
    // Runs the handler's task in the same context, where page records the route title.
    halvern::testkit::run(context.scope(std::move(answer)));
    EXPECT_EQ(seen_route_title, (std::optional<head::Title>(head::Plain{"Sign in"})));
}

}  // namespace
