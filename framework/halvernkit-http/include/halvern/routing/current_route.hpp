#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::routing::table {

/// The configured middleware group a route belongs to (`table.hpp` names its values).
enum class Group : std::uint8_t;
/// What a route is, shared by its requests (`table.hpp`).
struct RouteDescription;

/// The route serving a request, in the request's extensions: its parameters (the domain's
/// captures, then the path's, decoded) and its shared description. Kept apart from the route
/// table, so a layer that only asks which route serves a request doesn't include the table.
class CurrentRoute {
public:
    using Parameters = std::vector<std::pair<std::string, std::string>>;

    CurrentRoute(Parameters parameters, std::shared_ptr<const RouteDescription> route)
        : parameters_(std::move(parameters)), route_(std::move(route)) {}

    [[nodiscard]] const Parameters& parameters() const noexcept { return parameters_; }
    [[nodiscard]] const RouteDescription& route() const noexcept { return *route_; }
    [[nodiscard]] const std::string& path() const noexcept;
    [[nodiscard]] const std::string& target() const noexcept;
    [[nodiscard]] Group group() const noexcept;
    /// The field the parameter `name` names, as `{post:slug}` does.
    [[nodiscard]] std::optional<std::string_view> field_of(std::string_view name) const noexcept;
    /// Whether a model bound from `name` is scoped by the parameters before it: the route's
    /// setting, or when unset whether the parameter names a field.
    [[nodiscard]] bool is_scoped(std::string_view name) const noexcept;

private:
    Parameters parameters_;
    std::shared_ptr<const RouteDescription> route_;
};

}  // namespace halvern::routing::table
