#pragma once

#include <halvern/error/error.hpp>
#include <halvern/head/head.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/json/value.hpp>
#include <halvern/routing/current_route.hpp>
#include <halvern/routing/handler.hpp>
#include <halvern/routing/url_params.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

// The route table: routes declared into groups while the application is configured, checked
// and compiled once when it is built, then shared read-only by every request.
namespace halvern::routing::table {

using handler::HandlerId;
using http::middleware::pipeline::MiddlewareList;
using http::middleware::pipeline::Service;

/// What a route does, as listings and messages show it.
struct HandlerTarget {
    HandlerId id;
};
struct RedirectTarget {
    std::uint16_t status = 302;
    std::string destination;
};
struct ViewTarget {
    std::string view;
};
struct InertiaTarget {
    std::string component;
};
struct FallbackTarget {
    HandlerId id;
};
using RouteTarget = std::variant<HandlerTarget, RedirectTarget, ViewTarget, InertiaTarget, FallbackTarget>;

/// The handler's name; "redirect 302 Found → /to"; "view {}"; "inertia {}".
[[nodiscard]] std::string display(const RouteTarget& target);

/// The configured middleware group a route belongs to.
enum class Group : std::uint8_t { none, web, api };
/// Whether a route's bound models are scoped by the parameters before them.
enum class ScopedBindings : std::uint8_t { unset, on, off };

/// One declared route.
struct Route {
    Service endpoint;
    std::vector<std::string> methods;
    std::string path;
    MiddlewareList middleware;
    std::vector<std::type_index> excluded;
    std::optional<std::string> domain;
    std::optional<std::string> error;
    RouteTarget target;
    std::source_location location;
    Group group = Group::none;
    ScopedBindings scoped_bindings = ScopedBindings::unset;
    /// Whether the route's clients expect JSON answers, whatever they accept.
    bool expects_json = false;
    /// The route's head description, installed in the request's head state when the route runs.
    std::shared_ptr<const halvern::head::Head> head_description;

    /// Merges `description` into the route's head, `description` winning.
    Route& head(const halvern::head::Head& description) &;
    /// Appends to the route's own middleware.
    Route& with_middleware(MiddlewareList list) & {
        middleware.append_list(std::move(list));
        return *this;
    }
    /// Removes the entries of `M` from the route's middleware, and from its group's list.
    template <class M>
    Route& without_middleware() & {
        return without(typeid(M));
    }
    Route& without(std::type_index type) &;
    Route& without_scoped_bindings() & {
        scoped_bindings = ScopedBindings::off;
        return *this;
    }
    /// Marks the route's clients as expecting JSON (`Request::expects_json`).
    Route& answers_json() & {
        expects_json = true;
        return *this;
    }
};

/// A group prefix and a path joined: one "/" between them, no trailing "/", "/" when empty.
[[nodiscard]] std::string join_path(std::string_view prefix, std::string_view path);

/// The settings a group copies into each route at the moment the route is registered.
struct GroupSettings {
    std::string prefix;
    MiddlewareList middleware;
    std::vector<std::type_index> excluded;
    std::optional<std::string> domain;
    ScopedBindings scoped_bindings = ScopedBindings::unset;
};

class GroupBuilder;

/// The collector routes are registered into: its settings, and the routes and fallbacks in
/// registration order. References to registered routes stay valid while routes are added.
class RouteGroup {
public:
    RouteGroup() = default;
    explicit RouteGroup(GroupSettings settings) : settings_(std::move(settings)) {}

    /// A route of `handler` for `methods` at `path`, for chained settings.
    template <handler::Handler H>
    Route& route(std::vector<std::string> methods, std::string_view path, H handler,
                 std::source_location location = std::source_location::current()) {
        HandlerId id = HandlerId::of(handler, location);
        return add(std::move(methods), path, HandlerTarget{std::move(id)}, handler::endpoint(std::move(handler)),
                   location);
    }
    template <handler::Handler H>
    Route& get(std::string_view path, H handler, std::source_location location = std::source_location::current()) {
        return route({"GET"}, path, std::move(handler), location);
    }
    template <handler::Handler H>
    Route& post(std::string_view path, H handler, std::source_location location = std::source_location::current()) {
        return route({"POST"}, path, std::move(handler), location);
    }
    template <handler::Handler H>
    Route& put(std::string_view path, H handler, std::source_location location = std::source_location::current()) {
        return route({"PUT"}, path, std::move(handler), location);
    }
    template <handler::Handler H>
    Route& delete_(std::string_view path, H handler, std::source_location location = std::source_location::current()) {
        return route({"DELETE"}, path, std::move(handler), location);
    }
    /// A fallback of `handler` at "{fallback}" under the prefix, for the seven common methods.
    template <handler::Handler H>
    Route& fallback(H handler, std::source_location location = std::source_location::current()) {
        HandlerId id = HandlerId::of(handler, location);
        return add_fallback(FallbackTarget{std::move(id)}, handler::endpoint(std::move(handler)), location);
    }
    /// A route for GET that redirects to `destination`, whose `{name}` placeholders take the
    /// route's parameters. The destination is checked when the table is built.
    Route& redirect(std::string_view path, std::string destination, std::uint16_t status = 302,
                    std::source_location location = std::source_location::current());

    /// A builder with these settings and `list` appended to the middleware.
    [[nodiscard]] GroupBuilder middleware(MiddlewareList list);
    /// A builder whose prefix is this one's joined with `prefix`.
    [[nodiscard]] GroupBuilder prefix(std::string_view prefix);
    [[nodiscard]] GroupBuilder domain(std::string domain);
    /// Runs `declare` on a group with these settings and empty lists, then appends its routes
    /// and fallbacks to this group's.
    void group(const std::function<void(RouteGroup&)>& declare);

    [[nodiscard]] const GroupSettings& settings() const noexcept { return settings_; }
    [[nodiscard]] GroupSettings& settings() noexcept { return settings_; }
    [[nodiscard]] std::deque<Route>& routes() noexcept { return routes_; }
    [[nodiscard]] std::deque<Route>& fallbacks() noexcept { return fallbacks_; }

    /// The registration every form ends in: the route with the group's settings, appended.
    Route& add(std::vector<std::string> methods, std::string_view path, RouteTarget target, Service endpoint,
               std::source_location location);
    Route& add_fallback(RouteTarget target, Service endpoint, std::source_location location);

private:
    friend class GroupBuilder;
    Route make(std::vector<std::string> methods, std::string_view path, RouteTarget target, Service endpoint,
               std::source_location location) const;

    GroupSettings settings_;
    std::deque<Route> routes_;
    std::deque<Route> fallbacks_;
};

/// Settings for a nested group whose routes land in `parent`. Used at once, while the parent lives.
class GroupBuilder {
public:
    GroupBuilder(RouteGroup& parent, GroupSettings settings) : parent_(&parent), settings_(std::move(settings)) {}

    [[nodiscard]] GroupBuilder middleware(MiddlewareList list) &&;
    [[nodiscard]] GroupBuilder prefix(std::string_view prefix) &&;
    [[nodiscard]] GroupBuilder domain(std::string domain) &&;
    [[nodiscard]] GroupBuilder without_scoped_bindings() &&;
    /// Runs `declare` on a group with these settings, then appends its lists to the parent's.
    void group(const std::function<void(RouteGroup&)>& declare) &&;

private:
    RouteGroup* parent_;
    GroupSettings settings_;
};

/// The listing record of one route; the JSON object of `route:list --json`.
struct RouteInfo {
    std::vector<std::string> methods;
    std::string uri;
    std::optional<std::string> domain;
    std::string handler;
    std::vector<std::string> middleware;

    /// {"methods", "uri", "domain", "handler", "middleware"} in that order.
    [[nodiscard]] json::Value to_json() const;
    friend bool operator==(const RouteInfo&, const RouteInfo&) = default;
};

/// What a route is, made once per route when the table is built and shared by its requests.
struct RouteDescription {
    std::string target{};
    std::string path{};
    std::vector<std::pair<std::string, std::string>> field_bindings{};
    std::optional<std::string> domain{};
    std::source_location location{};
    std::optional<HandlerId> handler{};
    Group group = Group::none;
    ScopedBindings scoped_bindings = ScopedBindings::unset;
    bool expects_json = false;
    /// The route's head, or none.
    std::shared_ptr<const halvern::head::Head> head{};
};

/// Where the serving route was registered, in the request's extensions.
struct RouteLocation {
    std::source_location location;
};

/// The service a router hands requests no route matched: the vendor assets before the fallback
/// routes. It answers or calls `next`; `next` lives only for the call, so a task that calls it
/// later holds a copy.
using AssetService = std::function<task::Task<http::response::Response>(http::request::Request, const Service& next)>;

/// What the application build gives the table.
struct BuildInput {
    std::vector<Route> routes;
    std::vector<Route> fallbacks;
    std::optional<std::string> health_path;
    MiddlewareList web;
    MiddlewareList api;
    /// Binds an endpoint to the application's shared state; none leaves it as it is.
    http::middleware::pipeline::Layer wrap;
    /// The public directory whose files answer paths no route has; none, or a directory that
    /// isn't there when the table is built, serves no files.
    std::optional<std::filesystem::path> public_dir;
    AssetService assets;
};

/// The built table: the listing, the index from handler to route, and the router. Immutable once
/// built (every operation is const), so shared by every request without locks.
class RouteTable {
public:
    /// The table of `input`, or every problem found, in the order found.
    [[nodiscard]] static std::expected<std::shared_ptr<RouteTable>, std::vector<std::string>> build(
        BuildInput input);

    /// Every route in registration order, then the fallbacks.
    [[nodiscard]] const std::vector<RouteInfo>& routes() const noexcept { return listing_; }
    /// The request service of dispatch.
    [[nodiscard]] const Service& router() const noexcept { return router_; }

    /// The listing records of every route `handler` serves, in route order.
    [[nodiscard]] std::vector<const RouteInfo*> routes_of(const HandlerId& handler) const;
    /// The listing record of the one route `handler` serves; an error (500) for none or several.
    [[nodiscard]] Result<const RouteInfo*> find_route(const HandlerId& handler,
                                                      std::source_location location = std::source_location::current()) const;
    /// The root and the path (with a query of the named values left over) of `handler`'s route.
    [[nodiscard]] Result<std::pair<std::string, std::string>> url_for(
        const HandlerId& handler, url::UrlParams params, std::string_view root_url,
        std::source_location location = std::source_location::current()) const;
    /// `url_for` of the handler whose name is `name` or ends with "::" and `name`.
    [[nodiscard]] Result<std::pair<std::string, std::string>> route_for_handler(
        std::string_view name, url::UrlParams params, std::string_view root_url,
        std::source_location location = std::source_location::current()) const;

private:
    std::vector<RouteInfo> listing_;
    std::unordered_map<HandlerId, std::vector<std::size_t>> handlers_;
    Service router_;
};

}  // namespace halvern::routing::table
