/*
 * Shared routing-test helpers. The handlers give bodies and statuses that show which route
 * answered. The functions move a `RouteGroup`'s routes into build input, build a table or collect
 * its problems, and send a request with a host through the built router.
 */
#pragma once

#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/routing/params.hpp>
#include <halvern/routing/table.hpp>
#include <halvern/task/task.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// Handlers and helpers the routing tests share.
namespace routing_fixture {

using halvern::http::request::Request;
using halvern::http::response::Response;
namespace table = halvern::routing::table;

inline halvern::task::Task<Response> index() { co_return Response::text(200, "index"); }
inline halvern::task::Task<Response> store() { co_return Response::text(201, "store"); }
// Takes exactly one `std::int64_t` route parameter, and the dispatch tests check parameter counts
// against it.
inline halvern::task::Task<Response> show(halvern::routing::params::Params<std::int64_t> id) {
    co_return Response::text(200, "show " + std::to_string(*id));
}
inline halvern::task::Task<Response> account() { co_return Response::text(200, "account"); }
inline halvern::task::Task<Response> missing() { co_return Response::text(404, "fallback"); }
inline halvern::task::Task<Response> admin_missing() { co_return Response::text(404, "admin fallback"); }

// Moves the routes and fallbacks out of the group, so each group should go to only one of these
// helpers.
inline table::BuildInput input_of(table::RouteGroup& group) {
    table::BuildInput input;
    for (auto& route : group.routes()) input.routes.push_back(std::move(route));
    for (auto& route : group.fallbacks()) input.fallbacks.push_back(std::move(route));
    return input;
}

/// The table of `group`'s routes; the test fails when it can't be built.
inline std::shared_ptr<table::RouteTable> build(table::RouteGroup& group) {
    // On failure, every problem is joined into one failure message. The null return lets a
    // caller's `ASSERT_TRUE` stop the test.
    auto built = table::RouteTable::build(input_of(group));
    if (!built) {
        std::string all;
        for (const auto& problem : built.error()) all += problem + "\n";
        ADD_FAILURE() << all;
        return nullptr;
    }
    return *built;
}

/// The problems of `group`'s routes.
inline std::vector<std::string> problems(table::RouteGroup& group, std::optional<std::string> health = {}) {
    auto input = input_of(group);
    // The optional health path goes into the build input too; a successful build yields an empty
    // list.
    input.health_path = std::move(health);
    auto built = table::RouteTable::build(std::move(input));
    return built ? std::vector<std::string>{} : built.error();
}

inline Response call(const table::RouteTable& routes, std::string method, std::string target,
                     std::string host = "journal.test") {
    Request request(std::move(method), *halvern::http::uri::Uri::parse(target));
    // Every request gets a host, `journal.test` unless one is given, and domain routes match
    // against it.
    request.headers().append("host", std::move(host));
    // `testkit::run` runs the router's task to completion and returns its response.
    return halvern::testkit::run(routes.router()(std::move(request)));
}

}  // namespace routing_fixture
