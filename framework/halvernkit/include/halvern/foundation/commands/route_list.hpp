#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/console/table.hpp>
#include <halvern/error/error.hpp>
#include <halvern/routing/table.hpp>
#include <halvern/task/task.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::console {
class Console;
}

namespace halvern::foundation::commands {

/// `route:list`: the running application's routes, in the table's order, as a table or as JSON.
struct RouteList {
    std::optional<std::string> handler{};
    std::optional<std::string> path{};
    std::optional<std::string> method{};
    bool json = false;
    bool middleware = false;

    static halvern::console::parser::Command definition();
    static std::expected<RouteList, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);

    /// Prints the routes that pass every given filter; needs the running application.
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;

    /// Whether `route` passes every given filter.
    [[nodiscard]] bool keeps(const routing::table::RouteInfo& route) const;
};

/// The header and body rows of `routes`: "Method", "Domain" when a route has one, "URI",
/// "Handler"; middleware lines under each handler when `middleware` is on, full names at `-vv`.
[[nodiscard]] std::pair<std::vector<std::string>, std::vector<halvern::console::Row>> route_table(
    const std::vector<routing::table::RouteInfo>& routes, bool middleware, const halvern::console::Console& console);

/// One body row of `route` among `routes`.
[[nodiscard]] halvern::console::Row route_row(const routing::table::RouteInfo& route,
                                              const std::vector<std::string>& handlers, bool domain_column,
                                              bool middleware, bool full_names, bool styled,
                                              const halvern::console::Console& console);

/// "Closure" for a closure; otherwise the handler's path shortened to the fewest segments (two
/// or more) that no other of `handlers` shortens to; the full path when none is unique.
[[nodiscard]] std::string handler_label(std::string_view handler, const std::vector<std::string>& handlers);

/// The last `n` "::" segments of `path` (after the first segment, kept in front, unless it is
/// "app"); the path itself when it has no more than `n` segments.
[[nodiscard]] std::string shorten_path(std::string_view path, std::size_t n);

/// The last "::" segment of a middleware's type name, before any "<".
[[nodiscard]] std::string middleware_label(std::string_view name);

}  // namespace halvern::foundation::commands
