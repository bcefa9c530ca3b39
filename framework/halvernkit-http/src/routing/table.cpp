/*
 * Builds route declarations and renders them for display. RouteGroup turns a method list, path and
 * target into a Route that takes the group's prefix, middleware, exclusions, domain and
 * scoped-binding setting. GroupBuilder accumulates prefix, middleware, domain and binding changes
 * through rvalue-qualified calls. It then declares a nested group whose routes and fallbacks are
 * moved into the parent in declaration order. display gives each target kind a one-line label,
 * join_path normalises the slashes between a prefix and a path, and RouteInfo::to_json serialises
 * one listing entry.
 */
#include <halvern/routing/table.hpp>

#include <halvern/error/status_title.hpp>
#include <halvern/overloaded.hpp>
#include <halvern/routing/pattern.hpp>
#include <halvern/routing/redirect.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace halvern::routing::table {

// Handler and fallback targets show their handler's name. The other kinds show their kind first,
// so a listing can tell a redirect, view or inertia target apart from a handler.
std::string display(const RouteTarget& target) {
    return std::visit(Overloaded{
                          [](const HandlerTarget& t) { return t.id.name; },
                          [](const FallbackTarget& t) { return t.id.name; },
                          [](const RedirectTarget& t) {
                              return fmt::format("redirect {} {} → {}", t.status, error::status_title(t.status),
                                                 t.destination);
                          },
                          [](const ViewTarget& t) { return fmt::format("view {}", t.view); },
                          [](const InertiaTarget& t) { return fmt::format("inertia {}", t.component); },
                      },
                      target);
}

// Trims slashes where the two parts meet, then trims the joined text at both ends and adds a
// single leading slash. join_path("/admin/", "/users/") gives "/admin/users", and join_path("",
// "/") gives "/". Slashes inside either part are kept as they are.
std::string join_path(std::string_view prefix, std::string_view path) {
    while (prefix.ends_with('/')) prefix.remove_suffix(1);
    while (path.starts_with('/')) path.remove_prefix(1);
    std::string joined = fmt::format("{}/{}", prefix, path);
    std::string_view rest = joined;
    while (rest.ends_with('/')) rest.remove_suffix(1);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    // Both parts were empty or only slashes.
    if (rest.empty()) return "/";
    return fmt::format("/{}", rest);
}

// Merges the new description into any earlier one and stores the result as a new shared object.
// Whatever still holds the previous pointer keeps seeing the old description.
Route& Route::head(const halvern::head::Head& description) & {
    halvern::head::Head merged = head_description ? head_description->merge(description) : description;
    head_description = std::make_shared<const halvern::head::Head>(std::move(merged));
    return *this;
}

// Drops the route's own middleware whose either identity matches the type. It also records the
// type, so the web or api group list applied at build time skips it too.
Route& Route::without(std::type_index type) & {
    MiddlewareList kept;
    for (const auto& entry : middleware.entries()) {
        if (entry.identities[0] != type && entry.identities[1] != type) kept.push(entry);
    }
    middleware = std::move(kept);
    excluded.push_back(type);
    return *this;
}

// Settings are copied from the group at the time of the call, so later changes to the group's
// settings don't reach a route already made.
Route RouteGroup::make(std::vector<std::string> methods, std::string_view path, RouteTarget target, Service endpoint,
                       std::source_location location) const {
    Route route;
    route.endpoint = std::move(endpoint);
    route.methods = std::move(methods);
    route.path = join_path(settings_.prefix, path);
    route.middleware = settings_.middleware;
    route.excluded = settings_.excluded;
    route.domain = settings_.domain;
    route.target = std::move(target);
    route.location = location;
    route.scoped_bindings = settings_.scoped_bindings;
    return route;
}

Route& RouteGroup::add(std::vector<std::string> methods, std::string_view path, RouteTarget target, Service endpoint,
                       std::source_location location) {
    return routes_.emplace_back(make(std::move(methods), path, std::move(target), std::move(endpoint), location));
}

// Fallbacks answer all seven methods at "{fallback}" below the group prefix, giving
// "/admin/{fallback}" in a group prefixed "/admin". They go to a list kept apart from ordinary
// routes.
Route& RouteGroup::add_fallback(RouteTarget target, Service endpoint, std::source_location location) {
    return fallbacks_.emplace_back(make({"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}, "{fallback}",
                                        std::move(target), std::move(endpoint), location));
}

Route& RouteGroup::redirect(std::string_view path, std::string destination, std::uint16_t status,
                            std::source_location location) {
    // The endpoint is built from destination before destination is moved into the target. The
    // reverse order would hand the endpoint a moved-from string.
    Service endpoint = redirect::endpoint(destination, status);
    return add({"GET"}, path, RedirectTarget{status, std::move(destination)}, std::move(endpoint), location);
}

// Each starts a builder from this group's settings. Nothing is declared until group is called on
// the builder.
GroupBuilder RouteGroup::middleware(MiddlewareList list) { return GroupBuilder(*this, settings_).middleware(std::move(list)); }
GroupBuilder RouteGroup::prefix(std::string_view prefix) { return GroupBuilder(*this, settings_).prefix(prefix); }
GroupBuilder RouteGroup::domain(std::string domain) { return GroupBuilder(*this, settings_).domain(std::move(domain)); }

void RouteGroup::group(const std::function<void(RouteGroup&)>& declare) { GroupBuilder(*this, settings_).group(declare); }

// Appends, so middleware from outer levels stays ahead of what nested builders add.
GroupBuilder GroupBuilder::middleware(MiddlewareList list) && {
    settings_.middleware.append_list(std::move(list));
    return std::move(*this);
}

GroupBuilder GroupBuilder::prefix(std::string_view prefix) && {
    // Prefixes nest by joining: "/admin" followed by "users" gives "/admin/users".
    settings_.prefix = join_path(settings_.prefix, prefix);
    return std::move(*this);
}

GroupBuilder GroupBuilder::domain(std::string domain) && {
    settings_.domain = std::move(domain);
    return std::move(*this);
}

GroupBuilder GroupBuilder::without_scoped_bindings() && {
    settings_.scoped_bindings = ScopedBindings::off;
    return std::move(*this);
}

// The nested group's routes are appended after the ones the parent already holds. This keeps
// declaration order, which build uses for listing order and for fallback replacement.
void GroupBuilder::group(const std::function<void(RouteGroup&)>& declare) && {
    RouteGroup nested(settings_);
    declare(nested);
    for (Route& route : nested.routes()) parent_->routes_.push_back(std::move(route));
    for (Route& route : nested.fallbacks()) parent_->fallbacks_.push_back(std::move(route));
}

json::Value RouteInfo::to_json() const {
    json::Array method_list;
    for (const auto& method : methods) method_list.emplace_back(std::string(method));
    json::Array middleware_list;
    for (const auto& name : middleware) middleware_list.emplace_back(std::string(name));
    json::Object object;
    object.insert_or_assign("methods", json::Value(std::move(method_list)));
    object.insert_or_assign("uri", json::Value(uri));
    // A route without a domain gets a default-constructed json::Value here.
    object.insert_or_assign("domain", domain ? json::Value(*domain) : json::Value());
    object.insert_or_assign("handler", json::Value(handler));
    object.insert_or_assign("middleware", json::Value(std::move(middleware_list)));
    return json::Value(std::move(object));
}

}  // namespace halvern::routing::table
