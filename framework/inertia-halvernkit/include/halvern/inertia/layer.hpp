#pragma once

#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/inertia/config.hpp>
#include <halvern/inertia/inertia.hpp>
#include <halvern/inertia/response.hpp>
#include <halvern/inertia/session.hpp>
#include <halvern/task/task.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

// The router adapter: the layer that gives each request its Inertia handle, renders the page a
// handler left pending, commits session-bound data and applies the protocol's answer rules.
namespace halvern::inertia::layer {

using http::request::Request;
using http::response::Response;
using response::PageResponse;
using response::PropError;

/// The marker of a page still to be rendered, in an answer's extensions. Copies share one slot;
/// the first take empties it for all.
class PendingRender {
public:
    explicit PendingRender(PageResponse page);
    /// The page, once.
    [[nodiscard]] std::optional<PageResponse> take() const;

private:
    struct Slot;
    std::shared_ptr<Slot> slot_;
};

/// 200, no body or headers, the page pending in the extensions (replacing an earlier marker) and
/// the body marked as pending.
[[nodiscard]] Response into_response(PageResponse page);

/// Renders the page `answer` carries, keeping the handler's status (over a rendered 200), its
/// headers but Content-Type and Content-Length, and its extensions. Without a page, `answer` as it is.
[[nodiscard]] task::Task<std::expected<Response, PropError>> render_pending(Response answer);

/// The request's session access, or none. The framework's Inertia middleware gives one over the
/// session StartSession puts in the request's extensions; a test may give its own.
using SessionSource = std::function<session::SessionAccessPtr(const Request&)>;
/// The rest of the chain and the handler.
using Inner = std::function<task::Task<Response>(Request)>;
/// The answer for a page that failed to render; the caller awaits it at once.
using FailureResponder = std::function<task::Task<Response>(PropError error)>;

class InertiaLayer {
public:
    InertiaLayer(config::ConfigPtr config, SessionSource sessions);

    /// One request through the layer. Never fails: every failure becomes an answer.
    [[nodiscard]] static task::Task<Response> handle(InertiaLayer layer, Request request, Inner inner,
                                                     FailureResponder on_failure);

    [[nodiscard]] const config::ConfigPtr& config() const noexcept { return config_; }

private:
    config::ConfigPtr config_;
    SessionSource sessions_;
};

/// The extractor's refusal on a route outside the layer.
struct MissingInertiaLayer {
    [[nodiscard]] static constexpr std::string_view message() noexcept {
        return "the Inertia extractor requires an `InertiaLayer` on the router";
    }
    /// Logs the refusal and gives the plain 500.
    [[nodiscard]] Response into_response() const;
};

/// The request's Inertia handle, or the refusal.
[[nodiscard]] std::expected<inertia::Inertia, MissingInertiaLayer> extract(const Request& request);

}  // namespace halvern::inertia::layer
