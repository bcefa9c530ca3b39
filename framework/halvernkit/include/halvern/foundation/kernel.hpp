#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/http/middleware/proxies.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/http/server.hpp>
#include <halvern/task/task.hpp>
#include <halvern/trace/span.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::context {
class AppState;
class RequestScope;
}  // namespace halvern::context

// The HTTP kernel: the one service every request passes before the middleware pipeline and after
// it, which normalises the request, gives it its id, scope and span, answers the health page and
// the development reload endpoint, races the rest against the shutdown's cut-off and logs it.
namespace halvern::foundation::kernel {

/// What answers a request behind the kernel (the middleware pipeline with the router, the reload
/// endpoint). It may fail or panic; the kernel turns both into responses.
using Endpoint = std::function<task::Task<Result<http::response::Response>>(http::request::Request)>;
/// The application's one-time boot, awaited by every caller.
using Boot = std::function<task::Task<Result<>>()>;

/// The development reload endpoint's path.
inline constexpr std::string_view kReloadPath = "/_halvern/reload";

/// What the application's build fixes for the kernel.
struct Settings {
    /// Already resolved: an unset setting is nobody, or everybody on the hosted platform.
    http::middleware::proxies::TrustedProxies trusted_proxies{};
    /// The health page's path ("/up" in the journal); none for no health page.
    std::optional<std::string> health_path{};
    /// The middleware pipeline and the router; `not_found` when none is set.
    Endpoint endpoint{};
    /// The development reload endpoint, answered at `kReloadPath` while APP_DEBUG is on; none
    /// makes such requests ordinary ones.
    std::optional<Endpoint> reload{};
    /// The application's boot; none counts as booted.
    Boot boot{};
    /// Whether the boot is known to have succeeded, which spares awaiting `boot` again; none
    /// always awaits it.
    std::function<bool()> booted{};
};

/// The kernel's shared, read-only state: its settings and the application's state.
struct Kernel {
    Settings settings{};
    std::shared_ptr<context::AppState> app{};
};

/// The endpoint of an application without routes: 404 for every request.
[[nodiscard]] task::Task<Result<http::response::Response>> not_found(http::request::Request request);

/// The application's endpoint: the body and time limits (`limits::limit`) around the global
/// middleware list, in front of `router` (the route table's). Each route's layer stores its own
/// limits and checks the declared length against them again before its middleware runs; a
/// route's time limit starts there, inside this step's, so it can shorten the deadline but not
/// extend it.
[[nodiscard]] Endpoint application_endpoint(const http::middleware::pipeline::MiddlewareList& global,
                                            http::middleware::pipeline::Service router);

/// The HTTP server's service: `handle_request` with the shared kernel.
[[nodiscard]] http::server::Service service(std::shared_ptr<const Kernel> kernel);

/// Serves one request. Never fails: every error has become a response when it returns, and the
/// response carries the request line's log, written once the server has sent it or dropped it.
[[nodiscard]] task::Task<http::response::Response> handle_request(std::shared_ptr<const Kernel> kernel,
                                                                  http::request::Request request);

/// Boots the application, attaches its service container and runs the settings' endpoint.
[[nodiscard]] task::Task<http::response::Response> endpoint(std::shared_ptr<const Kernel> kernel,
                                                            http::request::Request request);

/// The health page: 200 "Application up" when the application boots, else 503 "Application
/// down" with an error event.
[[nodiscard]] task::Task<http::response::Response> health(std::shared_ptr<const Kernel> kernel);

/// Removes the trailing slashes of a path longer than "/" (an internal rewrite, the query kept),
/// unless the path, free of "..", names a directory under `public_dir`. Whether it rewrote.
bool trim_trailing_slash(http::request::Request& request, const std::filesystem::path& public_dir);

/// The request scope's fields taken from `request` with its root URL.
[[nodiscard]] std::shared_ptr<const context::RequestScope> request_scope(const http::request::Request& request,
                                                                         std::string root_url);

/// Opens the span "request" (target `halvern::request`, info) with its attributes.
[[nodiscard]] trace::Span request_span(const http::request::Request& request, std::string_view id,
                                       std::string_view root_url);

/// The answer to a request still in progress when the shutdown cuts work off.
[[nodiscard]] http::response::Response stop_response();

/// A framework error as a response: its status and an empty body, the error kept in the extensions
/// for the error pages.
[[nodiscard]] http::response::Response error_response(error::Error error);

}  // namespace halvern::foundation::kernel
