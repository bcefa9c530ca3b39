#pragma once

#include <halvern/http/middleware/limits.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/routing/matcher.hpp>
#include <halvern/routing/pattern.hpp>
#include <halvern/routing/table.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The compiled routers the table hands requests to. Built once with the table, then only read.
namespace halvern::routing::dispatch::detail {

using http::middleware::pipeline::Service;
using http::request::Request;
using http::response::Response;

/// One route's endpoint behind its route layer: the shared description, its combined limits and
/// its pipeline (group and own middleware, then the handler).
struct RouteEndpoint {
    std::shared_ptr<const table::RouteDescription> description;
    http::middleware::limits::RouteLimits limits;
    Service pipeline;
};

struct MethodEntry {
    std::string method;
    std::size_t position = 0;
    std::shared_ptr<const RouteEndpoint> endpoint;
};

/// The routes of one pattern, by method.
struct PatternSlot {
    std::vector<MethodEntry> entries;
    /// The method entry for `method`; a HEAD request takes GET's when it has none of its own.
    [[nodiscard]] const MethodEntry* find(std::string_view method) const noexcept;
    [[nodiscard]] std::vector<std::string> methods() const;
};

struct FallbackSlot {
    std::size_t position = 0;
    std::shared_ptr<const RouteEndpoint> endpoint;
};

/// The router of one domain group.
struct DomainRouter {
    std::optional<pattern::Domain> domain;
    matcher::Matcher paths;
    std::vector<PatternSlot> slots;
    matcher::Matcher fallback_paths;
    std::vector<FallbackSlot> fallback_slots;
    std::optional<FallbackSlot> default_fallback;
    std::optional<std::filesystem::path> public_dir;
    table::AssetService assets;
};

using Routers = std::vector<std::shared_ptr<const DomainRouter>>;

/// The request service of one router: its route, else a 405 or OPTIONS answer for a known path,
/// else a public file, a vendor asset, a fallback route or a 404.
[[nodiscard]] Service router_service(std::shared_ptr<const DomainRouter> router);
/// The request service over several domain routers.
[[nodiscard]] Service dispatcher_service(std::shared_ptr<const Routers> routers);

/// The route layer: records the route on the request and its span, applies its limits, and runs
/// its pipeline. `parameters` are the decoded path captures. The task holds `endpoint` only where it
/// suspends in this layer (its limits); its router keeps the endpoint for the pipeline's task.
[[nodiscard]] task::Task<Response> run_route(const std::shared_ptr<const RouteEndpoint>& endpoint,
                                             table::CurrentRoute::Parameters parameters, Request request);

/// The public file for `request`'s path under `dir`, or none (also for other methods than GET
/// and HEAD, paths with "..", and files that can't be read): with its validators, a 304 when the
/// request's copy is current, and its compressed copy when the request accepts one (see
/// `represent_public`). Reads on the blocking pool.
[[nodiscard]] task::Task<std::optional<Response>> public_file(std::filesystem::path dir, Request& request);

/// The media type of a file name's extension; "application/octet-stream" for one it doesn't know.
[[nodiscard]] std::string_view content_type_for(std::string_view file_name) noexcept;

}  // namespace halvern::routing::dispatch::detail
