#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>
#include <halvern/workflow/run/entry.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::http::request {
class Request;
}
namespace halvern::http::response {
class Response;
}
namespace halvern::routing::table {
class RouteGroup;
}
namespace halvern::config::app {
struct App;
}

// Signed resume URLs and their endpoint, GET and POST "/_workflow/resume".
namespace halvern::workflow::url {

inline constexpr std::string_view kPath = "/_workflow/resume";

/// The endpoint's extractor: the whole request, taken as it arrived (the endpoint loads its body).
struct WholeRequest {
    std::shared_ptr<http::request::Request> request;
    static task::Task<Result<WholeRequest>> from_request(http::request::Request& request);
};

/// The endpoint: HEAD is refused (405); the URL's signature is checked (403 when tampered or
/// expired); "workflow_token" is required (400); the value is "workflow_value" from the query,
/// else the JSON body, else null; an unknown token is 404, a delivery 202, both with no body.
/// The signature covers the query only: a POST body isn't signed, so a value fixed in advance
/// belongs in "workflow_value".
[[nodiscard]] task::Task<Result<http::response::Response>> accept(WholeRequest request);

/// Declares the endpoint's route; the framework adds it as a route file without a group (no
/// session, no CSRF check).
void routes(routing::table::RouteGroup& router);

/// A signed resume URL of the application (its URL and key) for `token`, with `value` fixed in
/// advance when given, and expiring at `expires` when given.
[[nodiscard]] std::string resume_url(const config::app::App& app, std::string_view token,
                                     const std::optional<json::Value>& value = std::nullopt,
                                     std::optional<Timestamp> expires = std::nullopt);

}  // namespace halvern::workflow::url
