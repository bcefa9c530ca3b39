/*
 * Adds CORS headers for request paths listed in the config's cors section. HandleCors::before
 * builds a Layer from that section once, through a shared Slot. It answers each preflight itself,
 * and for other requests carries the Origin header to after, which adds the headers to the
 * response. build_layer refuses, through problem, a configuration that combines credentials with
 * any origin or with exposing every header.
 */
#include <halvern/http/middleware/cors.hpp>

#include <halvern/config/config.hpp>
#include <halvern/panic.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <mutex>

namespace halvern::http::middleware::cors {

namespace {

// Appended rather than set, so a vary header already on the response keeps its names.
constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

bool lists_star(const std::optional<std::vector<std::string>>& list) {
    // A list that is absent counts as "*".
    return !list || std::find(list->begin(), list->end(), "*") != list->end();
}

std::optional<std::string> joined(const std::optional<std::vector<std::string>>& list) {
    // A list that is absent or holds "*" gives none, so the preflight echoes what the request
    // asked for.
    if (lists_star(list)) return std::nullopt;
    return fmt::format("{}", fmt::join(*list, ","));
}

// The headers every response of a CORS path gets (the preflight's answer adds its own three).
void set_common(const Layer& layer, std::optional<std::string_view> origin_header, response::Response& response) {
    if (layer.credentials) response.set_header("access-control-allow-credentials", "true");
    response.headers().append("vary", std::string(kVary));
    // When no origin is allowed, any allow-origin header already on the response is removed, so a
    // handler cannot let one through.
    if (auto origin = layer.allow_origin(origin_header)) {
        response.set_header("access-control-allow-origin", std::move(*origin));
    } else {
        response.headers().remove("access-control-allow-origin");
    }
}

response::Response preflight(const Layer& layer, const pipeline::Request& request) {
    response::Response response(200);
    set_common(layer, headers::text(request.headers(), "origin"), response);
    auto requested = [&](std::string_view name) { return headers::text(request.headers(), name); };
    if (layer.methods) {
        response.set_header("access-control-allow-methods", *layer.methods);
    } else if (auto method = requested("access-control-request-method")) {
        response.set_header("access-control-allow-methods", std::string(*method));
    }
    if (layer.headers) {
        response.set_header("access-control-allow-headers", *layer.headers);
    } else if (auto names = requested("access-control-request-headers")) {
        response.set_header("access-control-allow-headers", std::string(*names));
    }
    if (layer.max_age) response.set_header("access-control-max-age", *layer.max_age);
    return response;
}

}  // namespace

std::optional<std::string> Layer::allow_origin(std::optional<std::string_view> origin) const {
    // Any origin gives "*", even to a request without an Origin header.
    if (std::holds_alternative<AnyOrigin>(origins)) return std::string("*");
    if (!origin) return std::nullopt;
    const auto& allowed = std::get<AllowedOrigins>(origins);
    bool listed = std::find(allowed.exact.begin(), allowed.exact.end(), *origin) != allowed.exact.end() ||
                  std::any_of(allowed.patterns.begin(), allowed.patterns.end(),
                              [&](const config::cors::OriginPattern& pattern) { return pattern.matches(*origin); });
    if (!listed) return std::nullopt;
    // A listed origin is echoed back as sent, not as "*".
    return std::string(*origin);
}

std::optional<std::string> problem(const config::cors::Cors& cors) {
    if (!cors.supports_credentials) return std::nullopt;
    // Any origin is allowed when allowed_origins lists "*", or when allowed_origins is absent and
    // there are no patterns.
    bool any_origin = cors.allowed_origins
                          ? std::find(cors.allowed_origins->begin(), cors.allowed_origins->end(), "*") !=
                                cors.allowed_origins->end()
                          : cors.allowed_origin_patterns.empty();
    if (any_origin) {
        return std::string(
            "CORS `supports_credentials` needs `allowed_origins` or `allowed_origin_patterns` that name the sites "
            "allowed: with credentials, allowing any origin would let every site make credentialed reads");
    }
    if (std::find(cors.exposed_headers.begin(), cors.exposed_headers.end(), "*") != cors.exposed_headers.end()) {
        return std::string("Invalid CORS configuration: Cannot combine `Access-Control-Allow-Credentials: true` "
                           "with `Access-Control-Expose-Headers: *`");
    }
    return std::nullopt;
}

Result<Layer> build_layer(const config::cors::Cors& cors) {
    if (auto refused = problem(cors)) return std::unexpected(error::Error::msg(std::move(*refused)));
    Layer layer;
    layer.credentials = cors.supports_credentials;
    // With credentials and only patterns, the patterns are the allow-list.
    if (cors.allowed_origins || cors.supports_credentials) {
        AllowedOrigins allowed;
        for (const std::string& pattern : cors.allowed_origin_patterns) allowed.patterns.emplace_back(pattern);
        if (cors.allowed_origins) {
            for (const std::string& origin : *cors.allowed_origins) {
                // An entry with a '*' becomes a pattern, and any other entry must match exactly.
                if (origin.find('*') != std::string::npos) {
                    allowed.patterns.emplace_back(origin);
                } else {
                    allowed.exact.push_back(origin);
                }
            }
        }
        layer.origins = std::move(allowed);
    }
    layer.methods = joined(cors.allowed_methods);
    layer.headers = joined(cors.allowed_headers);
    if (!cors.exposed_headers.empty()) layer.exposed = fmt::format("{}", fmt::join(cors.exposed_headers, ","));
    // The max age is sent as its count of the duration's own unit.
    if (cors.max_age) layer.max_age = std::to_string(cors.max_age->count());
    return layer;
}

bool is_preflight(const pipeline::Request& request) noexcept {
    // An OPTIONS request without access-control-request-method is not a preflight and gets the
    // normal path.
    return request.method() == "OPTIONS" && request.headers().contains("access-control-request-method");
}

// Copies of a HandleCors share one Slot through the shared_ptr, so the layer is built once for all
// of them.
struct HandleCors::Slot {
    std::once_flag once;
    std::optional<Result<Layer>> layer;
};

HandleCors::HandleCors() : slot_(std::make_shared<Slot>()) {}

middleware::detail::Verdict HandleCors::before(pipeline::Request& request) const {
    // Read through a const view: the mutable accessors copy a head the boundary shares.
    const pipeline::Request& seen = request;
    const auto* attached = seen.extensions().get<std::shared_ptr<const config::Config>>();
    const config::Config* config = attached != nullptr ? attached->get() : nullptr;
    // Without a config on the request, the default section's paths decide whether CORS applies.
    static const config::cors::Cors kDefaults;
    const config::cors::Cors& section = config ? config->cors : kDefaults;
    bool matches = std::any_of(section.paths.begin(), section.paths.end(),
                               [&](const std::string& pattern) { return seen.path_matches(pattern); });
    if (!matches) return middleware::detail::Pass{};

    // The layer is built from the section of the first matching request, and later requests reuse
    // it. A build that failed panics on every matching request, because the once flag is already
    // spent.
    std::call_once(slot_->once, [&] { slot_->layer = build_layer(section); });
    if (!*slot_->layer) halvern::panic(slot_->layer->error().to_string());
    const Layer& layer = **slot_->layer;

    // A preflight gets its answer here and never reaches the handler.
    if (is_preflight(seen)) return middleware::detail::Answer{preflight(layer, seen)};
    middleware::detail::Pass pass;
    pass.carry.after = true;
    // The Origin header is copied into the carry, so after can choose the allow-origin without the
    // request.
    if (auto header = headers::text(seen.headers(), "origin")) pass.carry.text.emplace(*header);
    return pass;
}

// The layer is built by the time an "after" half runs: only a matching request gets one.
void HandleCors::after(pipeline::Response& response, middleware::detail::Carry& carry) const {
    const Layer& layer = **slot_->layer;
    set_common(layer, carry.text, response);
    // Exposed headers are added only to responses that pass through to the handler, never to a
    // preflight's answer.
    if (layer.exposed) response.set_header("access-control-expose-headers", *layer.exposed);
}

}  // namespace halvern::http::middleware::cors
