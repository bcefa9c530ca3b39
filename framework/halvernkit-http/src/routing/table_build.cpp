/*
 * Validates the declared routes and compiles them into the request router of a RouteTable. build
 * first records a listing entry for each route and each surviving fallback, plus an index from
 * handler to its routes. It then splits routes and fallbacks into one group per domain, with the
 * domainless group always first. compile_group checks each route, gathers routes by path pattern
 * and method, and inserts the patterns into the domain's path matcher. Only then does it compile
 * the shared, middleware-wrapped endpoints. Problems from all groups are collected, so a failed
 * build reports every one at once.
 */
#include <halvern/routing/table.hpp>

#include "routing/router.hpp"

#include <halvern/routing/pattern.hpp>
#include <halvern/routing/redirect.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>

namespace halvern::routing::table {

namespace {

namespace detail = dispatch::detail;
using http::middleware::pipeline::MiddlewareEntry;

// These are exactly the methods add_fallback assigns, in the same order. The listing shows "ANY"
// only for an exact match of both content and order.
constexpr std::array<std::string_view, 7> kAny{"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
constexpr std::array<std::string_view, 9> kSupported{"CONNECT", "DELETE", "GET",  "HEAD", "OPTIONS",
                                                     "PATCH",   "POST",   "PUT", "TRACE"};

// {"GET"} is listed as {"GET", "HEAD"}. The same seven methods given in another order are listed
// one by one rather than as ANY.
std::vector<std::string> listed_methods(const std::vector<std::string>& methods) {
    if (std::equal(methods.begin(), methods.end(), kAny.begin(), kAny.end())) return {"ANY"};
    std::vector<std::string> listed = methods;
    bool get = std::find(methods.begin(), methods.end(), "GET") != methods.end();
    bool head = std::find(methods.begin(), methods.end(), "HEAD") != methods.end();
    if (get && !head) listed.emplace_back("HEAD");
    return listed;
}

bool is_excluded(const Route& route, const MiddlewareEntry& entry) {
    return std::any_of(route.excluded.begin(), route.excluded.end(), [&](const std::type_index& type) {
        return entry.identities[0] == type || entry.identities[1] == type;
    });
}

// The route's configured group list, without the entries it excludes.
std::vector<const MiddlewareEntry*> group_entries(const Route& route, const BuildInput& input) {
    // Routes in any other group get no group middleware.
    const MiddlewareList* list = route.group == Group::web ? &input.web : route.group == Group::api ? &input.api : nullptr;
    std::vector<const MiddlewareEntry*> entries;
    if (!list) return entries;
    for (const auto& entry : list->entries()) {
        if (!is_excluded(route, entry)) entries.push_back(&entry);
    }
    return entries;
}

// Group middleware is listed before the route's own, matching the order in which compile_endpoint
// layers them.
RouteInfo info_of(const Route& route, const BuildInput& input) {
    RouteInfo info{listed_methods(route.methods), route.path, route.domain, display(route.target), {}};
    for (const auto* entry : group_entries(route, input)) info.middleware.emplace_back(entry->name);
    for (const auto& entry : route.middleware.entries()) info.middleware.emplace_back(entry.name);
    return info;
}

// One route or fallback of a domain group, with its position in its own list.
struct Member {
    const Route* route;
    // For routes this is the index in input.routes. For fallbacks it is the index in the
    // deduplicated fallback order.
    std::size_t position;
};

// All routes and fallbacks sharing one domain value; the domainless group has an empty domain.
struct DomainGroup {
    std::optional<std::string> domain;
    std::vector<Member> routes;
    std::vector<Member> fallbacks;
};

struct Checked {
    // The pattern texts check_path derives from the route's path.
    std::vector<std::string> patterns;
};

// Reports into problems and returns nullopt when the route can't be registered. A parameter named
// in both the domain and the path, or a rejected redirect destination, is reported without
// stopping the checks. compile_group still discards the whole group, since the problem count grew.
std::optional<Checked> check_route(const Route& route, const std::optional<pattern::Domain>& domain,
                                   std::vector<std::string>& problems) {
    std::string target = display(route.target);
    if (route.error) {
        problems.push_back(fmt::format("`{}` ({}): {}", route.path, target, *route.error));
        return std::nullopt;
    }
    auto patterns = pattern::check_path(route.path);
    if (!patterns) {
        problems.push_back(fmt::format("`{}`: {}", route.path, patterns.error()));
        return std::nullopt;
    }
    auto path_parameters = pattern::path_parameters(route.path);
    // Domain parameters come first, flagged false, followed by the path's own. Together they are
    // the names a redirect destination may use.
    std::vector<std::pair<std::string, bool>> parameters;
    if (domain) {
        for (const auto& name : pattern::domain_parameters(*domain)) {
            bool shared = std::any_of(path_parameters.begin(), path_parameters.end(),
                                      [&](const auto& parameter) { return parameter.first == name; });
            if (shared) {
                problems.push_back(fmt::format("`{}`: parameter `{}` appears in both the domain and path", route.path, name));
            }
            parameters.emplace_back(name, false);
        }
    }
    for (auto& parameter : path_parameters) parameters.push_back(std::move(parameter));
    if (const auto* redirect = std::get_if<RedirectTarget>(&route.target)) {
        if (auto checked = redirect::RedirectTemplate::check(redirect->destination, parameters); !checked) {
            problems.push_back(
                fmt::format("`{}` redirects to `{}`: {}", route.path, redirect->destination, checked.error()));
        }
    }
    if (route.methods.empty()) {
        problems.push_back(fmt::format("`{}` ({}) has no HTTP methods", route.path, target));
        return std::nullopt;
    }
    std::vector<std::string> unsupported;
    // Every unsupported method is gathered first, so one message names them all.
    for (const auto& method : route.methods) {
        if (std::find(kSupported.begin(), kSupported.end(), method) == kSupported.end()) unsupported.push_back(method);
    }
    if (!unsupported.empty()) {
        problems.push_back(fmt::format("`{}` ({}) uses {}, which the router doesn't support", route.path, target,
                                       fmt::join(unsupported, ", ")));
        return std::nullopt;
    }
    return Checked{std::move(*patterns)};
}

// The route's endpoint behind its own and its group's middleware, each layer bound by the
// application's wrap, and its combined limits.
std::shared_ptr<const detail::RouteEndpoint> compile_endpoint(const Route& route, const BuildInput& input) {
    // wrap is applied to the bare endpoint and again around every middleware layer. Without a
    // wrap, each service is used as it is.
    auto wrap = [&](Service service) { return input.wrap ? input.wrap(std::move(service)) : service; };
    Service service = wrap(route.endpoint);
    std::vector<const MiddlewareEntry*> entries = group_entries(route, input);
    for (const auto& entry : route.middleware.entries()) entries.push_back(&entry);
    http::middleware::limits::RouteLimits limits;
    // Walking the list backwards makes the first entry the outermost layer. For [A, B] the result
    // is wrap(A(wrap(B(wrap(endpoint))))), so A sees the request first. Limits are folded with
    // or_else in the same inner-to-outer order.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        service = wrap((*entry)->wrap(std::move(service)));
        limits = limits.or_else((*entry)->limits);
    }
    auto description = std::make_shared<const RouteDescription>(RouteDescription{
        .target = display(route.target),
        .path = route.path,
        .field_bindings = pattern::field_bindings(route.path),
        .domain = route.domain,
        .location = route.location,
        .handler = std::holds_alternative<HandlerTarget>(route.target)
                       ? std::optional<HandlerId>(std::get<HandlerTarget>(route.target).id)
                       : std::nullopt,
        .group = route.group,
        .scoped_bindings = route.scoped_bindings,
        .expects_json = route.expects_json,
        .head = route.head_description,
    });
    return std::make_shared<const detail::RouteEndpoint>(detail::RouteEndpoint{description, limits, std::move(service)});
}

std::shared_ptr<const detail::DomainRouter> compile_group(const DomainGroup& group, const BuildInput& input,
                                                          const std::optional<std::filesystem::path>& public_dir,
                                                          std::vector<std::string>& problems) {
    auto router = std::make_shared<detail::DomainRouter>();
    // A domain that doesn't parse ends the group at once, because every route's domain parameters
    // come from it.
    if (group.domain) {
        auto parsed = pattern::parse_domain(*group.domain);
        if (!parsed) {
            problems.push_back(fmt::format("domain `{}`: {}", *group.domain, parsed.error()));
            return nullptr;
        }
        router->domain = std::move(*parsed);
    }
    // Counting from here separates this group's problems from those earlier groups added.
    std::size_t before = problems.size();

    struct PatternRoutes {
        std::string pattern;
        std::vector<std::pair<std::string, const Member*>> entries;
    };
    // Holds one entry per distinct pattern text, in first-seen order. pattern_index maps a text to
    // its place, and that place is both the value inserted into paths and the index of its slot in
    // router->slots.
    std::vector<PatternRoutes> patterns;
    std::map<std::string, std::size_t, std::less<>> pattern_index;
    std::vector<std::pair<const Member*, Checked>> accepted;
    for (const Member& member : group.routes) {
        if (auto checked = check_route(*member.route, router->domain, problems)) accepted.emplace_back(&member, std::move(*checked));
    }
    for (const auto& [accepted_member, checked] : accepted) {
        const Member& member = *accepted_member;
        for (const auto& text : checked.patterns) {
            auto [slot, added] = pattern_index.try_emplace(text, patterns.size());
            if (added) patterns.push_back({text, {}});
            PatternRoutes& routes = patterns[slot->second];
            for (const auto& method : member.route->methods) {
                // If a different route already holds this method on this pattern, that is reported
                // and the earlier registration stays. The later route still keeps its other
                // methods.
                auto earlier = std::find_if(routes.entries.begin(), routes.entries.end(), [&](const auto& entry) {
                    return entry.first == method && entry.second->route != member.route;
                });
                if (earlier != routes.entries.end()) {
                    problems.push_back(fmt::format("`{} {}` is registered twice: by {} and by {}", method,
                                                   member.route->path, display(earlier->second->route->target),
                                                   display(member.route->target)));
                    continue;
                }
                routes.entries.emplace_back(method, &member);
            }
        }
    }
    // A pattern whose every method was a duplicate gets no path entry but still a slot below, so
    // slot i always belongs to pattern i.
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (patterns[i].entries.empty()) continue;
        if (auto inserted = router->paths.insert(patterns[i].pattern, i); !inserted) {
            const Route& first = *patterns[i].entries.front().second->route;
            problems.push_back(
                fmt::format("`{}` ({}) can't be registered: {}", first.path, display(first.target), inserted.error()));
        }
    }
    std::vector<std::pair<const Member*, std::vector<std::string>>> fallbacks;
    for (const Member& member : group.fallbacks) {
        // A fallback failing its checks is skipped here, but the problem it added still fails the
        // group.
        if (!check_route(*member.route, router->domain, problems)) continue;
        auto fallback_patterns = pattern::fallback_patterns(member.route->path);
        // A fallback with no pattern texts becomes the domain's default fallback further down.
        if (fallback_patterns.empty()) {
            fallbacks.emplace_back(&member, std::vector<std::string>{});
            continue;
        }
        fallbacks.emplace_back(&member, fallback_patterns);
    }
    for (const auto& [member, texts] : fallbacks) {
        // The slot index matches the fallback's place in fallbacks. Its endpoint stays empty until
        // the group has passed every check.
        std::size_t slot = router->fallback_slots.size();
        router->fallback_slots.push_back({member->position, nullptr});
        for (const auto& text : texts) {
            if (auto inserted = router->fallback_paths.insert(text, slot); !inserted) {
                problems.push_back(
                    fmt::format("fallback `{}` can't be registered: {}", member->route->path, inserted.error()));
                // The first failed insert ends this fallback's registrations; one message is
                // enough to fail the group.
                break;
            }
        }
    }
    // Returning here keeps endpoints and their middleware from being built for a group that won't
    // be used.
    if (problems.size() != before) return nullptr;

    // Endpoints are compiled once per route, shared by every pattern and method it serves.
    std::map<const Route*, std::shared_ptr<const detail::RouteEndpoint>> endpoints;
    // Memoised by route address, so a route matched by several patterns or methods gets one
    // endpoint.
    auto endpoint_of = [&](const Route& route) {
        auto& endpoint = endpoints[&route];
        if (!endpoint) endpoint = compile_endpoint(route, input);
        return endpoint;
    };
    for (const auto& routes : patterns) {
        detail::PatternSlot slot;
        for (const auto& [method, member] : routes.entries) {
            slot.entries.push_back({method, member->position, endpoint_of(*member->route)});
        }
        router->slots.push_back(std::move(slot));
    }
    // fallback_slots[i] was pushed for fallbacks[i], so the indices line up. The default fallback
    // is assigned after the endpoint is set, so it takes the filled slot. If several fallbacks had
    // no pattern, the last one assigned wins.
    for (std::size_t i = 0; i < fallbacks.size(); ++i) {
        const auto& [member, texts] = fallbacks[i];
        router->fallback_slots[i].endpoint = endpoint_of(*member->route);
        if (texts.empty()) router->default_fallback = router->fallback_slots[i];
    }
    router->public_dir = public_dir;
    // The public index is built only when the directory existed at build time.
    if (public_dir) router->public_index = public_index::PublicIndex::of(*public_dir);
    router->assets = input.assets;
    return router;
}

}  // namespace

std::expected<std::shared_ptr<RouteTable>, std::vector<std::string>> RouteTable::build(BuildInput input) {
    auto table = std::make_shared<RouteTable>();
    std::vector<std::string> problems;

    // Each route's listing position equals its index, because routes are listed before any
    // fallback. handlers_ stores these positions, and lookups index listing_ with them.
    for (std::size_t i = 0; i < input.routes.size(); ++i) {
        const Route& route = input.routes[i];
        table->listing_.push_back(info_of(route, input));
        if (const auto* target = std::get_if<HandlerTarget>(&route.target)) table->handlers_[target->id].push_back(i);
    }
    // A later fallback for the same domain and path takes the earlier one's place.
    std::vector<std::size_t> fallback_order;
    // Fallbacks A at "/", B at "/admin" and C at "/" on one domain give fallback_order [2, 1]. C
    // takes A's first place and B stays second.
    std::map<std::pair<std::optional<std::string>, std::string>, std::size_t> fallback_keys;
    for (std::size_t i = 0; i < input.fallbacks.size(); ++i) {
        auto [slot, added] = fallback_keys.try_emplace({input.fallbacks[i].domain, input.fallbacks[i].path}, fallback_order.size());
        if (added) {
            fallback_order.push_back(i);
        } else {
            fallback_order[slot->second] = i;
        }
    }
    for (std::size_t index : fallback_order) table->listing_.push_back(info_of(input.fallbacks[index], input));

    // Starts with one domainless group, so that group is always first, even when no route lacks a
    // domain.
    std::vector<DomainGroup> groups(1);
    auto group_of = [&](const std::optional<std::string>& domain) -> DomainGroup& {
        for (auto& group : groups) {
            if (group.domain == domain) return group;
        }
        return groups.emplace_back(DomainGroup{domain, {}, {}});
    };
    // Routes keep their input index as position; fallbacks take their position in fallback_order.
    for (std::size_t i = 0; i < input.routes.size(); ++i) group_of(input.routes[i].domain).routes.push_back({&input.routes[i], i});
    for (std::size_t position = 0; position < fallback_order.size(); ++position) {
        const Route& fallback = input.fallbacks[fallback_order[position]];
        group_of(fallback.domain).fallbacks.push_back({&fallback, position});
    }

    // A public directory that isn't there when the application starts serves nothing, so the
    // requests no route has don't each take a trip to the blocking pool to look for a file.
    std::optional<std::filesystem::path> public_dir;
    std::error_code error;
    // With the error_code overload, a failed check yields false instead of throwing and leaves
    // public_dir unset.
    if (input.public_dir && std::filesystem::is_directory(*input.public_dir, error)) public_dir = input.public_dir;
    auto routers = std::make_shared<detail::Routers>();
    // Every group is compiled even after one fails, so all problems are collected. Failed groups
    // return nullptr and are left out.
    for (const auto& group : groups) {
        if (auto router = compile_group(group, input, public_dir, problems)) routers->push_back(std::move(router));
    }
    // Any listed route or fallback at the health path that answers GET, HEAD or ANY is reported,
    // naming its first such method. {"GET", "HEAD"} at that path gives one message, for GET.
    if (input.health_path) {
        for (const auto& info : table->listing_) {
            if (info.uri != *input.health_path) continue;
            auto reaches = std::find_if(info.methods.begin(), info.methods.end(), [](const std::string& method) {
                return method == "GET" || method == "HEAD" || method == "ANY";
            });
            if (reaches == info.methods.end()) continue;
            problems.push_back(fmt::format(
                "`{0} {1}` can't be reached, since the health check answers `{1}`: give one of them another path",
                *reaches, info.uri));
        }
    }
    if (!problems.empty()) return std::unexpected(std::move(problems));
    // Only a lone domainless router skips the dispatcher. Any domain route adds a second group,
    // because the domainless group always exists.
    if (routers->size() == 1 && !routers->front()->domain) {
        table->router_ = detail::router_service(routers->front());
    } else {
        table->router_ = detail::dispatcher_service(std::move(routers));
    }
    return table;
}

}  // namespace halvern::routing::table
