#pragma once

#include <halvern/context/context.hpp>
#include <halvern/error/error.hpp>
#include <halvern/errors/error_pages.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/http/html.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/inertia/config.hpp>
#include <halvern/inertia/inertia.hpp>
#include <halvern/inertia/middleware.hpp>
#include <halvern/inertia/response.hpp>
#include <halvern/inertia/session.hpp>
#include <halvern/json/value.hpp>
#include <halvern/session/session.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The glue between the Inertia page layer and the framework: each request's configuration, the
// head shared as a prop, the layer's access to the framework's session, the root view of first
// visits, and error pages as Inertia pages.
namespace halvern::inertia {

/// The root view's failure, kept for the run to answer with. Shared by the run and the root
/// template of one request.
class RenderErrorSlot {
public:
    void store(error::Error error);
    [[nodiscard]] std::optional<error::Error> take();

private:
    std::mutex mutex_;
    std::optional<error::Error> error_;
};

/// The request's Inertia configuration: the root view's template, the version (the middleware's,
/// else the asset manifest's) and, when `INERTIA_SSR` is on, the server-side-rendering gateway.
[[nodiscard]] config::InertiaConfig request_config(const InertiaMiddlewarePtr& middleware,
                                                   std::shared_ptr<RenderErrorSlot> slot,
                                                   const http::request::Request& request);

/// The name the head is shared under: the application's `HeadConfig::inertia_prop`.
[[nodiscard]] std::string head_prop_name(const context::Context& context);

/// The one-shot props callback that shares the head under `prop_name`. Off failure pages, a shared
/// or page prop named `prop_name` or beneath it ("head.title") fails the page; on them the head
/// replaces it and is rescued.
[[nodiscard]] inertia::PropsCallback head_prop_callback(std::string prop_name, bool failure_page);

/// The head tags of the current request, each keyed by `data-inertia`; none without a context.
[[nodiscard]] task::Task<Result<std::vector<std::string>>> head_prop_value();

/// The Inertia package's access to one request's `halvern::session::Session`. Pulling
/// "inertia.errors" also takes in the bags the framework's validation flashed under "errors", so
/// a failed form's messages reach the next page's "errors" prop.
class FrameworkSessionAccess final : public session::SessionAccess {
public:
    explicit FrameworkSessionAccess(halvern::session::Session session) : session_(std::move(session)) {}

    task::Task<std::optional<json::Value>> get(std::string key) override;
    task::Task<void> put(std::string key, json::Value value) override;
    task::Task<std::optional<json::Value>> pull(std::string key) override;
    task::Task<void> forget(std::string key) override;

private:
    halvern::session::Session session_;
};

/// The layer's session source: an access a request's extensions hold (a test's own), else a
/// `FrameworkSessionAccess` over the session StartSession put there, else none (routes outside
/// the `web` group).
[[nodiscard]] session::SessionAccessPtr session_source(const http::request::Request& request);

/// A first visit's document: the head text, then the root view with "page", "inertia" and
/// "inertia_head". A failure goes into `slot` (after giving back the session-bound data the page
/// took, so the next page shows it) and the text is empty.
[[nodiscard]] std::string root_template(const InertiaMiddleware& middleware, RenderErrorSlot& slot,
                                        const response::RootContext& context);
/// The request's head tags merged with the server-rendered ones, one a line.
[[nodiscard]] Result<std::string> root_head(const response::RootContext& context);
/// The root view rendered with the page, its markup and `head`.
[[nodiscard]] Result<http::html::Html> render_root_view(const InertiaMiddleware& middleware,
                                                        const response::RootContext& context, std::string head);

/// The request's error-page maker: an Inertia page of `component` with the prop "error" holding
/// the status and the message, keeping the status.
class ErrorPageRenderer {
public:
    ErrorPageRenderer(inertia::Inertia handle, std::string component);
    [[nodiscard]] http::response::Response operator()(std::uint16_t status, std::string_view message) const;

private:
    inertia::Inertia handle_;
    std::string component_;
};

/// The answer for a page that failed to render: the application's error page for `error`, made
/// for the request the failed page belonged to (`record`, as the error boundary kept it), with the
/// application's props shared again, each rescued.
[[nodiscard]] task::Task<http::response::Response> failure_response(
    InertiaMiddlewarePtr middleware, std::shared_ptr<const http::request::Request> record, error::Error error);

/// The error-page renderer for Inertia visits refused before the Inertia middleware of `list` ran
/// (an oversized body, an expired CSRF token, too many attempts): the middleware's error page,
/// made by running it over the refused request. None when `list` has no Inertia middleware.
[[nodiscard]] std::optional<halvern::errors::PageSettings::Renderer> outside_error_pages(
    const http::middleware::pipeline::MiddlewareList& list);

}  // namespace halvern::inertia
