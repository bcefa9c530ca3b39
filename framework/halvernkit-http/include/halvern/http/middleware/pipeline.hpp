#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/middleware/limits.hpp>
#include <halvern/http/middleware/proxies.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/task/task.hpp>
#include <halvern/type_name.hpp>

#include <array>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

// The middleware pipeline: middlewares in a shared, ordered list in front of one endpoint, the
// configured lists they come from and the default global stack and groups.
namespace halvern::http::middleware::pipeline {

using request::Request;
using response::Response;

/// What a list stands in front of: the router, one route, the end of another list. It answers
/// every request and never fails (errors have become responses).
using Service = std::function<task::Task<Response>(Request)>;

class Next;

/// One middleware. It answers by itself, or hands the request on through `next` and may then
/// change the response (the code after `run` is its "after" half). An error it returns becomes a
/// response at once, carrying the error for the error pages, so the middleware before it always
/// sees a response. Holds only immutable configuration: shared by every request, thread-safe.
class Middleware {
public:
    virtual ~Middleware() = default;
    [[nodiscard]] virtual task::Task<Result<Response>> handle(Request request, Next next) const = 0;
};

using MiddlewarePtr = std::shared_ptr<const Middleware>;

/// A service whose tasks yield a `Result`, the form the kernel's endpoint takes. Those made here
/// never fail: their errors have become responses too.
using ResultService = std::function<task::Task<Result<Response>>(Request)>;

namespace detail {
/// The shared list of middlewares and its endpoint.
struct Chain;
/// The rest of `chain` from the middleware at `index` on.
[[nodiscard]] Next next_of(std::shared_ptr<const Chain> chain, std::size_t index) noexcept;
}  // namespace detail

/// The rest of a chain: the shared list, its endpoint and the position of the next middleware.
/// Consumed by `run`, so a middleware passes a request on at most once. Cheap to move.
class Next {
public:
    /// Runs the next middleware, or past the end the endpoint, and yields its response.
    [[nodiscard]] task::Task<Response> run(Request request) &&;

private:
    friend Next detail::next_of(std::shared_ptr<const detail::Chain> chain, std::size_t index) noexcept;
    Next(std::shared_ptr<const detail::Chain> chain, std::size_t index) noexcept
        : chain_(std::move(chain)), index_(index) {}

    std::shared_ptr<const detail::Chain> chain_;
    std::size_t index_;
};

/// A shared list of middlewares around an endpoint. Copies share the list; every request starts
/// at the first middleware. Thread-safe.
class Pipeline {
public:
    Pipeline(std::vector<MiddlewarePtr> middlewares, Service endpoint);

    /// The response of the list and its endpoint for `request`; never fails.
    [[nodiscard]] task::Task<Response> call(Request request) const;
    /// The pipeline as a service. Its caller holds it while it awaits a task it made.
    [[nodiscard]] Service service() const;
    /// The same as a service yielding a `Result`, which always holds the response.
    [[nodiscard]] ResultService result_service() const;

private:
    std::shared_ptr<const detail::Chain> chain_;
};

/// A layer over a whole service (the router), for list entries that aren't middlewares.
using Layer = std::function<Service(Service)>;

/// One entry of a configured list: a middleware (or a layer), the limits it sets (unset for a
/// middleware), its name (the full type name, or a function's path; static storage) and the two
/// identities by which a route can exclude it.
struct MiddlewareEntry {
    std::variant<MiddlewarePtr, Layer> kind;
    limits::RouteLimits limits{};
    std::string_view name;
    std::array<std::type_index, 2> identities{typeid(void), typeid(void)};

    /// `service` with this entry's middleware in front of it, a pipeline of one: how a route
    /// gets the entries of its group and its own list. A layer entry applies its layer.
    [[nodiscard]] Service wrap(Service service) const;
};

namespace detail {
template <auto F>
class FunctionMiddleware final : public Middleware {
public:
    task::Task<Result<Response>> handle(Request request, Next next) const override {
        return F(std::move(request), std::move(next));
    }
};
}  // namespace detail

/// An ordered list of entries. Order is run order: the first entry sees the request first and
/// the response last. Never sorted or deduplicated: an entry listed twice runs twice.
class MiddlewareList {
public:
    /// The list of the one entry made from `middleware`.
    template <std::derived_from<Middleware> M>
    [[nodiscard]] static MiddlewareList from(M middleware) {
        MiddlewareList list;
        list.entries_.push_back(MiddlewareEntry{
            .kind = MiddlewarePtr(std::make_shared<const M>(std::move(middleware))),
            .name = halvern::type_name<M>(),
            .identities = {std::type_index(typeid(M)), std::type_index(typeid(M))},
        });
        return list;
    }
    /// The list of the one entry made from the function `F(Request, Next)`, named `name` (its path,
    /// static storage).
    template <auto F>
    [[nodiscard]] static MiddlewareList from_fn(std::string_view name) {
        MiddlewareList list = from(detail::FunctionMiddleware<F>());
        list.entries_.back().name = name;
        return list;
    }

    /// Appends the entry made from `middleware`.
    template <std::derived_from<Middleware> M>
    MiddlewareList& append(M middleware) & {
        return append_list(from(std::move(middleware)));
    }
    template <std::derived_from<Middleware> M>
    [[nodiscard]] MiddlewareList append(M middleware) && {
        return std::move(append(std::move(middleware)));
    }
    /// Appends every entry of `list`.
    MiddlewareList& append_list(MiddlewareList list);
    MiddlewareList& push(MiddlewareEntry entry);

    [[nodiscard]] const std::vector<MiddlewareEntry>& entries() const noexcept { return entries_; }
    [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }

private:
    std::vector<MiddlewareEntry> entries_;
};

/// The application's middleware lists: the global stack every request passes, the `web` and
/// `api` groups for routes, and the proxies trusted to name the client. Filled while the
/// application is configured, frozen into pipelines when it is built.
struct MiddlewareGroups {
    MiddlewareList global;
    MiddlewareList web;
    MiddlewareList api;
    /// Unset: every proxy on the hosted platform, none elsewhere.
    std::optional<proxies::TrustedProxies> trusted_proxies;

    /// Global: `SecurityHeaders`, `TrustHosts` (the application's host), `HandleCors`, `SpoofMethods`,
    /// `TrimStrings` (passwords untrimmed), then `ConvertEmptyStringsToNull`; `web`:
    /// `EncryptCookies`, `StartSession`, `PreventRequestForgery`; `api` empty; trusted proxies unset.
    [[nodiscard]] static MiddlewareGroups defaults();
};

/// The service the server calls: `router` behind the global list. Each run of consecutive
/// middleware entries becomes one pipeline, layers apply in place, and when entries set limits,
/// the last entry setting a field decides it and an outermost layer stores the limits in every
/// request's extensions (`LimitBody`, `LimitUploads`, `Timeout`). `around_stack`, when given,
/// goes around the stack's entries from `around_after` on (the whole stack by default), inside
/// that outermost layer: the kernel's limits step, which reads the stored limits.
[[nodiscard]] Service apply_config(const MiddlewareList& global, Service router, const Layer& around_stack = {},
                                   std::size_t around_after = 0);
/// `apply_config` as a service yielding a `Result`, which always holds the response. When the
/// stack's outermost step is a run of middlewares, its pipeline yields that form itself.
[[nodiscard]] ResultService apply_config_result(const MiddlewareList& global, Service router,
                                                const Layer& around_stack = {}, std::size_t around_after = 0);

/// `service` behind a layer that stores each set field of `limits` in the request's extensions.
[[nodiscard]] Service route_limits(limits::RouteLimits limits, Service service);

}  // namespace halvern::http::middleware::pipeline
