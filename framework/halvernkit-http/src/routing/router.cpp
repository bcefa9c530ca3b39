#include "routing/router.hpp"

#include <halvern/head/state.hpp>
#include <halvern/http/url.hpp>
#include <halvern/panic.hpp>
#include <halvern/routing/dispatch.hpp>
#include <halvern/trace/span.hpp>

#include <algorithm>
#include <tuple>
#include <utility>

namespace halvern::routing::dispatch {

std::string allow_header(std::vector<std::string> methods) {
    if (std::find(methods.begin(), methods.end(), "GET") != methods.end()) methods.emplace_back("HEAD");
    std::sort(methods.begin(), methods.end());
    methods.erase(std::unique(methods.begin(), methods.end()), methods.end());
    std::string joined;
    for (const auto& method : methods) {
        if (!joined.empty()) joined += ", ";
        joined += method;
    }
    return joined;
}

namespace detail {

namespace {

Response status_error(int status) { return http::response::into_response(error::Error::from_status(status)); }

// OPTIONS is answered 200 and every other method 405, both with the path's methods in "Allow".
Response method_not_allowed(const Request& request, std::vector<std::string> methods) {
    Response response = request.method() == "OPTIONS" ? Response(200) : status_error(405);
    response.set_header("allow", allow_header(std::move(methods)));
    return response;
}

// The decoded captures; none when one isn't UTF-8 once percent-decoded.
std::optional<table::CurrentRoute::Parameters> decode(const std::vector<matcher::Capture>& captures) {
    table::CurrentRoute::Parameters parameters;
    parameters.reserve(captures.size());
    for (const auto& capture : captures) {
        auto value = pattern::decode_utf8(capture.value);
        if (!value) return std::nullopt;
        parameters.emplace_back(std::string(capture.name), std::move(*value));
    }
    return parameters;
}

// An answer made at once, as a task.
task::Task<Response> ready(Response response) { co_return response; }

// The steps from the match to the route's endpoint aren't coroutines: each hands over the task of
// the next, so a request passes them without a frame of its own at each step. They take the router
// by reference to its owner, which the service's caller holds while it awaits the task; a step that
// suspends (a public file) holds a copy.
task::Task<Response> fallback_routes(const DomainRouter& router, Request request) {
    if (auto found = router.fallback_paths.match(request.path())) {
        auto parameters = decode(found->captures);
        if (!parameters) return ready(status_error(404));
        const FallbackSlot& slot = router.fallback_slots[found->value];
        return run_route(slot.endpoint, std::move(*parameters), std::move(request));
    }
    if (router.default_fallback) return run_route(router.default_fallback->endpoint, {}, std::move(request));
    return ready(status_error(404));
}

task::Task<Response> after_public_file(const DomainRouter& router, Request request) {
    if (router.assets) {
        // A plain pointer fits in the function's own storage, where a shared one costs an
        // allocation per request; the router outlives the assets' call as it outlives this one.
        Service next = [router = &router](Request rest) { return fallback_routes(*router, std::move(rest)); };
        return router.assets(std::move(request), next);
    }
    return fallback_routes(router, std::move(request));
}

task::Task<Response> through_public_file(std::shared_ptr<const DomainRouter> router, Request request) {
    if (auto file = co_await public_file(*router->public_dir, request)) co_return std::move(*file);
    co_return co_await after_public_file(*router, std::move(request));
}

task::Task<Response> unmatched(const std::shared_ptr<const DomainRouter>& router, Request request) {
    // A path that names no file is answered without leaving this thread.
    if (router->public_dir && may_name_public_file(*router->public_index, request)) {
        return through_public_file(router, std::move(request));
    }
    return after_public_file(*router, std::move(request));
}

task::Task<Response> serve(const std::shared_ptr<const DomainRouter>& router, Request request) {
    if (auto found = router->paths.match(request.path())) {
        const PatternSlot& slot = router->slots[found->value];
        const MethodEntry* entry = slot.find(request.method());
        if (!entry) return ready(method_not_allowed(request, slot.methods()));
        auto parameters = decode(found->captures);
        if (!parameters) return ready(status_error(404));
        return run_route(entry->endpoint, std::move(*parameters), std::move(request));
    }
    return unmatched(router, std::move(request));
}

// A candidate's key: routers with a domain before the one without, then earlier positions.
using Key = std::tuple<bool, std::size_t>;

struct Candidate {
    Key key;
    const DomainRouter* router = nullptr;
    pattern::Captures captures;
};

task::Task<Response> dispatch(std::shared_ptr<const Routers> routers, Request request) {
    std::string root = request.root();
    std::string_view host = http::url::host_of(root);
    std::optional<Candidate> best_route;
    std::optional<Candidate> best_fallback;
    std::vector<std::string> allowed;
    const DomainRouter* generic = nullptr;
    std::shared_ptr<const DomainRouter> chosen;

    for (const auto& router : *routers) {
        pattern::Captures captures;
        bool generic_router = !router->domain;
        if (generic_router) {
            generic = router.get();
        } else {
            auto matched = pattern::match_domain(*router->domain, host);
            if (!matched) continue;
            captures = std::move(*matched);
        }
        if (auto found = router->paths.match(request.path())) {
            const PatternSlot& slot = router->slots[found->value];
            if (const MethodEntry* entry = slot.find(request.method())) {
                Key key{generic_router, entry->position};
                if (!best_route || key < best_route->key) best_route = Candidate{key, router.get(), captures};
            } else {
                for (auto& method : slot.methods()) allowed.push_back(std::move(method));
            }
        }
        std::optional<std::size_t> fallback;
        if (auto found = router->fallback_paths.match(request.path())) {
            fallback = router->fallback_slots[found->value].position;
        } else if (router->default_fallback) {
            fallback = router->default_fallback->position;
        }
        if (fallback) {
            Key key{generic_router, *fallback};
            if (!best_fallback || key < best_fallback->key) best_fallback = Candidate{key, router.get(), captures};
        }
    }

    const Candidate* pick = best_route ? &*best_route : nullptr;
    if (!pick && !allowed.empty()) co_return method_not_allowed(request, std::move(allowed));
    if (!pick && best_fallback) pick = &*best_fallback;
    const DomainRouter* target = pick ? pick->router : generic;
    if (!target) halvern::panic("a generic router is always compiled");
    for (const auto& router : *routers) {
        if (router.get() == target) chosen = router;
    }
    request.extensions().insert(DomainParams{pick ? std::move(pick->captures) : pattern::Captures{}});
    co_return co_await serve(chosen, std::move(request));
}

}  // namespace

const MethodEntry* PatternSlot::find(std::string_view method) const noexcept {
    for (const auto& entry : entries) {
        if (entry.method == method) return &entry;
    }
    if (method == "HEAD") return find("GET");
    return nullptr;
}

std::vector<std::string> PatternSlot::methods() const {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.method);
    return names;
}

Service router_service(std::shared_ptr<const DomainRouter> router) {
    return [router = std::move(router)](Request request) { return serve(router, std::move(request)); };
}

Service dispatcher_service(std::shared_ptr<const Routers> routers) {
    return [routers = std::move(routers)](Request request) { return dispatch(routers, std::move(request)); };
}

namespace {

// The limits step holds the route's pipeline by reference: the endpoint lives in this frame.
task::Task<Response> run_limited(std::shared_ptr<const RouteEndpoint> endpoint, Request request) {
    co_return co_await http::middleware::limits::limit(std::move(request), endpoint->pipeline);
}

}  // namespace

// Not a coroutine: what it records is recorded at once, and the route's pipeline gets the request
// without a frame of this step's in between.
task::Task<Response> run_route(const std::shared_ptr<const RouteEndpoint>& endpoint,
                               table::CurrentRoute::Parameters parameters, Request request) {
    const table::RouteDescription& route = *endpoint->description;
    if (const auto* domain = std::as_const(request).extensions().get<DomainParams>(); domain && !domain->values.empty()) {
        table::CurrentRoute::Parameters all = domain->values;
        for (auto& parameter : parameters) all.push_back(std::move(parameter));
        parameters = std::move(all);
    }
    trace::Span span = trace::Span::current();
    // One record of both fields: each record takes the span's lock and formats its fields anew.
    trace::Fields fields;
    fields.reserve(2);
    fields.push_back({"route", route.path});
    fields.push_back({"http.route", route.path});
    span.record(std::move(fields));
    if (route.head) {
        halvern::head::Head::current([&](halvern::head::HeadState& state) { state.route = route.head; });
    }
    request.extensions().insert(table::RouteLocation{route.location});
    request.extensions().insert(table::CurrentRoute(std::move(parameters), endpoint->description));
    if (route.expects_json) request.extensions().insert(http::request::ExpectsJson{});
    if (endpoint->limits.is_unset()) return endpoint->pipeline(std::move(request));
    // The route's limits run inside the kernel's: the declared length is checked against them
    // before the route's middleware, the body is capped anew, and a route's time limit starts here.
    http::extensions::Extensions& extensions = request.extensions();
    const auto& limits = endpoint->limits;
    if (limits.body.is_set()) extensions.insert(http::middleware::limits::LimitBody{limits.body.limit()});
    if (limits.uploads.is_set()) extensions.insert(http::middleware::limits::LimitUploads{limits.uploads.limit()});
    if (limits.timeout.is_set()) extensions.insert(http::middleware::limits::Timeout{limits.timeout.limit()});
    return run_limited(endpoint, std::move(request));
}

}  // namespace detail
}  // namespace halvern::routing::dispatch
