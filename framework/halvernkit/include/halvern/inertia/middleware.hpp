#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/html.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/inertia/config.hpp>
#include <halvern/inertia/inertia.hpp>
#include <halvern/inertia/layer.hpp>
#include <halvern/inertia/props/props.hpp>
#include <halvern/inertia/response.hpp>
#include <halvern/task/task.hpp>
#include <halvern/type_name.hpp>

#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

// The framework's Inertia middleware: what an application's Inertia middleware provides, and the
// run that builds each request's configuration, shares the application's props and the head, runs
// the handler inside the Inertia layer and finishes the answer; the root view of first visits and
// error pages as Inertia pages.
namespace halvern::inertia {

/// An application's Inertia middleware. One shared instance per registration; thread-safe.
class InertiaMiddleware {
public:
    virtual ~InertiaMiddleware() = default;
    /// The props shared with every page of the request.
    [[nodiscard]] virtual task::Task<Result<props::Props>> share(const http::request::Request& request) const = 0;
    /// A fixed asset version; none: the asset manifest's.
    [[nodiscard]] virtual std::optional<std::string> version() const { return std::nullopt; }
    /// The configuration to use, given the one built for the request.
    [[nodiscard]] virtual config::InertiaConfig configure(config::InertiaConfig config) const { return config; }
    /// The view of first visits' documents.
    [[nodiscard]] virtual std::string root_view() const { return "app"; }
    /// The front-end component of error pages; none: the ordinary error pages.
    [[nodiscard]] virtual std::optional<std::string> error_component() const { return std::nullopt; }
};

using InertiaMiddlewarePtr = std::shared_ptr<const InertiaMiddleware>;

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

/// One request through the application's Inertia middleware `middleware`: its answer, or the
/// error of its shared props or of the root view.
[[nodiscard]] task::Task<Result<http::response::Response>> run_middleware(InertiaMiddlewarePtr middleware,
                                                                           http::request::Request request,
                                                                           http::middleware::pipeline::Next next);

/// The request's Inertia configuration: the root view's template, the version (the middleware's,
/// else the asset manifest's) and, when `INERTIA_SSR` is on, the server-side-rendering gateway.
[[nodiscard]] config::InertiaConfig request_config(const InertiaMiddlewarePtr& middleware,
                                                   std::shared_ptr<RenderErrorSlot> slot,
                                                   const http::request::Request& request);

/// The one-shot props callback that shares the head under `prop_name`. Off failure pages, a shared
/// or page prop named `prop_name` or beneath it ("head.title") fails the page; on them the head
/// replaces it and is rescued.
[[nodiscard]] inertia::PropsCallback head_prop_callback(std::string prop_name, bool failure_page);

/// The head tags of the current request, each keyed by `data-inertia`; none without a context.
[[nodiscard]] task::Task<Result<std::vector<std::string>>> head_prop_value();

/// The layer's session source: the access a request's extensions hold (a test's own), else one
/// over the `halvern::session::Session` that StartSession loaded, else none.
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

namespace detail {
template <std::derived_from<InertiaMiddleware> M>
class Entry final : public http::middleware::pipeline::Middleware {
public:
    explicit Entry(std::shared_ptr<const M> middleware) : middleware_(std::move(middleware)) {}
    task::Task<Result<http::response::Response>> handle(http::request::Request request,
                                                        http::middleware::pipeline::Next next) const override {
        return run_middleware(middleware_, std::move(request), std::move(next));
    }

private:
    std::shared_ptr<const M> middleware_;
};
/// Lets the error boundary see the pages still to be rendered.
void install_pending_check() noexcept;
}  // namespace detail

/// The middleware list entry of the application's Inertia middleware `middleware`, named by its
/// type's full name.
template <std::derived_from<InertiaMiddleware> M>
[[nodiscard]] http::middleware::pipeline::MiddlewareList middleware(M middleware) {
    detail::install_pending_check();
    http::middleware::pipeline::MiddlewareList list;
    list.push(http::middleware::pipeline::MiddlewareEntry{
        .kind = http::middleware::pipeline::MiddlewarePtr(
            std::make_shared<const detail::Entry<M>>(std::make_shared<const M>(std::move(middleware)))),
        .name = halvern::type_name<M>(),
        .identities = {std::type_index(typeid(M)), std::type_index(typeid(M))},
    });
    return list;
}

}  // namespace halvern::inertia
