#pragma once

#include <halvern/http/middleware/pipeline.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Redirect routes' destinations: templates whose `{name}` placeholders take the route's own
// parameters, checked against them when the table is built.
namespace halvern::routing::redirect {

struct Placeholder {
    std::string name;
    std::optional<std::string> field;
    bool wildcard = false;
    bool optional = false;
};
/// Literal text (escaped braces already single) or a placeholder.
using Item = std::variant<std::string, Placeholder>;

/// A destination read into its origin (scheme and host, never with placeholders), its path
/// segments and its tail (the query and fragment).
struct RedirectTemplate {
    std::string origin;
    std::vector<std::vector<Item>> segments;
    std::vector<Item> tail;

    /// The template of `destination`, or the first problem's message.
    [[nodiscard]] static std::expected<RedirectTemplate, std::string> parse(std::string_view destination);
    /// Whether every placeholder of `destination` names one of `parameters` (name, optional in
    /// the route) the way the route can fill it; the first problem's message otherwise.
    [[nodiscard]] static std::expected<void, std::string> check(
        std::string_view destination, const std::vector<std::pair<std::string, bool>>& parameters);
};

/// The endpoint of a redirect route: `status` to the destination filled from the current
/// route's parameters (values percent-encoded; an omitted optional path segment left out).
[[nodiscard]] http::middleware::pipeline::Service endpoint(std::string destination, std::uint16_t status);

}  // namespace halvern::routing::redirect
