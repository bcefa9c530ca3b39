/*
 * Implements route:list. It takes the route table from the running application's services, keeps
 * the routes that pass the handler, path and method filters, and prints them as JSON or as a
 * table. route_table picks the columns and route_row builds each row. Handlers get the shortest
 * `::` suffix no other listed handler shares, and middleware gets its last segment, unless very
 * verbose output asks for full names.
 */
#include <halvern/foundation/commands/route_list.hpp>

#include <halvern/console/console.hpp>
#include <halvern/console/theme.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/container/services.hpp>
#include <halvern/foundation/application.hpp>
#include <halvern/foundation/console/kernel.hpp>
#include <halvern/json/write.hpp>

#include <algorithm>

namespace halvern::foundation::commands {

namespace {

namespace parser = halvern::console::parser;
using routing::table::RouteInfo;

// Splits on each "::"; e.g. "app::http::Home" gives ["app", "http", "Home"], text without it gives
// one segment, and a trailing "::" adds an empty one.
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (true) {
        auto end = path.find("::", start);
        segments.emplace_back(path.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return segments;
        start = end + 2;
    }
}

// ASCII-only comparison; texts of different length never match because std::equal gets both ends.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

}  // namespace

parser::Command RouteList::definition() {
    return parser::Command("route:list")
        .about("List registered routes")
        .arg(parser::Arg("handler").long_name("handler").value_name("TEXT").help("Only include handlers containing this text"))
        .arg(parser::Arg("path").long_name("path").value_name("TEXT").help("Only include URIs containing this text"))
        .arg(parser::Arg("method").long_name("method").value_name("METHOD").help(
            "Only include routes that answer this method"))
        .arg(parser::Arg("json").long_name("json").action(parser::ArgAction::set_true).help("Print the routes as JSON"))
        .arg(parser::Arg("middleware")
                 .long_name("middleware")
                 .action(parser::ArgAction::set_true)
                 .help("Show each route's middleware under its handler, as `-v` does"));
}

std::expected<RouteList, parser::ParseError> RouteList::from_matches(const parser::Matches& matches) {
    return RouteList{
        .handler = matches.get_one("handler"),
        .path = matches.get_one("path"),
        .method = matches.get_one("method"),
        .json = matches.get_flag("json"),
        .middleware = matches.get_flag("middleware"),
    };
}

// Handler and path filters are case-sensitive substring tests; the method filter ignores case, and
// a route listing ANY answers every method. E.g. `--method get` keeps a route with ["GET",
// "HEAD"].
bool RouteList::keeps(const RouteInfo& route) const {
    if (handler && route.handler.find(*handler) == std::string::npos) return false;
    if (path && route.uri.find(*path) == std::string::npos) return false;
    if (method) {
        bool answers = std::any_of(route.methods.begin(), route.methods.end(), [&](const std::string& listed) {
            return equals_ignoring_case(listed, *method) || equals_ignoring_case(listed, "ANY");
        });
        if (!answers) return false;
    }
    return true;
}

task::Task<Result<halvern::console::ExitCode>> RouteList::handle(halvern::console::Console& console) const {
    auto application = foundation::console::application();
    if (!application) co_return std::unexpected(std::move(application).error());
    // A missing route table is not an error: nothing is kept, which gives an empty JSON array or
    // "No routes found.".
    auto table = application->state()->services().get<routing::table::RouteTable>();
    std::vector<RouteInfo> kept;
    if (table) {
        for (const auto& route : table->routes()) {
            if (keeps(route)) kept.push_back(route);
        }
    }
    // JSON output skips route_table, so verbosity and `--middleware` don't change it.
    if (json) {
        json::Array array;
        for (const auto& route : kept) array.push_back(route.to_json());
        console.line(json::write(json::Value(std::move(array))));
        co_return 0;
    }
    if (kept.empty()) {
        console.info("No routes found.");
        co_return 0;
    }
    auto [header, rows] = route_table(kept, middleware, console);
    console.table(header, rows);
    co_return 0;
}

std::pair<std::vector<std::string>, std::vector<halvern::console::Row>> route_table(
    const std::vector<RouteInfo>& routes, bool middleware, const halvern::console::Console& console) {
    // The Domain column appears only when some kept route has a domain; rows without one get an
    // empty cell.
    bool domain_column = std::any_of(routes.begin(), routes.end(), [](const RouteInfo& route) { return route.domain.has_value(); });
    // `--middleware` and `-v` both show middleware; `-vv` also turns off every shortening.
    bool show_middleware = middleware || console.verbosity() >= halvern::console::Verbosity::verbose;
    bool full_names = console.verbosity() >= halvern::console::Verbosity::very_verbose;
    bool styled = console.colors_enabled() != halvern::console::color::ColorMode::none;
    std::vector<std::string> header{"Method"};
    if (domain_column) header.emplace_back("Domain");
    header.emplace_back("URI");
    header.emplace_back("Handler");
    // Labels are made unique only among the kept routes, so a filter can make names shorter.
    std::vector<std::string> handlers;
    for (const auto& route : routes) handlers.push_back(route.handler);
    std::vector<halvern::console::Row> rows;
    for (const auto& route : routes) {
        rows.push_back(route_row(route, handlers, domain_column, show_middleware, full_names, styled, console));
    }
    return {std::move(header), std::move(rows)};
}

halvern::console::Row route_row(const RouteInfo& route, const std::vector<std::string>& handlers, bool domain_column,
                                bool middleware, bool full_names, bool styled, const halvern::console::Console& console) {
    std::string methods;
    // Methods are joined with "|", e.g. "GET|HEAD".
    for (const auto& method : route.methods) methods += (methods.empty() ? "" : "|") + method;
    halvern::console::Row row;
    if (styled) {
        row.emplace_back(std::move(methods), halvern::console::theme::table_color(halvern::console::theme::ThemeColor::sky_300,
                                                                                  console.colors_enabled()));
    } else {
        row.emplace_back(std::move(methods));
    }
    if (domain_column) row.emplace_back(route.domain.value_or(""));
    row.emplace_back(route.uri);
    std::string handler = full_names ? route.handler : handler_label(route.handler, handlers);
    if (middleware) {
        // Each middleware goes on its own line below the handler, after the arrow mark.
        for (const auto& name : route.middleware) handler += "\n\u21c2 " + (full_names ? name : middleware_label(name));
    }
    row.emplace_back(std::move(handler));
    return row;
}

// Keeps the last n segments plus the first one, which is dropped when it is `app`. With n = 2,
// "app::http::controllers::Home" becomes "controllers::Home" and "pkg::a::b::C" becomes
// "pkg::b::C"; n at or above the segment count returns the path unchanged.
std::string shorten_path(std::string_view path, std::size_t n) {
    std::vector<std::string> segments = split_path(path);
    if (n >= segments.size()) return std::string(path);
    std::string tail;
    for (std::size_t i = segments.size() - n; i < segments.size(); ++i) tail += (tail.empty() ? "" : "::") + segments[i];
    if (segments.front() == "app") return tail;
    return segments.front() + "::" + tail;
}

std::string handler_label(std::string_view handler, const std::vector<std::string>& handlers) {
    // Any handler containing "{{closure}}" is labeled Closure without a uniqueness check.
    if (handler.find("{{closure}}") != std::string_view::npos) return "Closure";
    std::size_t count = split_path(handler).size();
    // Tries ever longer suffixes from two segments and takes the first one no other listed handler
    // shortens to. E.g. app::x::a::Home and app::y::a::Home clash on "a::Home" at n = 2 and become
    // "x::a::Home" at n = 3. An identical handler never counts as a clash.
    for (std::size_t n = 2; n <= count; ++n) {
        std::string candidate = shorten_path(handler, n);
        bool taken = std::any_of(handlers.begin(), handlers.end(), [&](const std::string& other) {
            return other != handler && shorten_path(other, n) == candidate;
        });
        if (!taken) return candidate;
    }
    return std::string(handler);
}

// Cuts at the first '<' and then keeps the last segment; e.g. "app::Throttle<60>" gives
// "Throttle".
std::string middleware_label(std::string_view name) {
    name = name.substr(0, name.find('<'));
    auto last = name.rfind("::");
    return std::string(last == std::string_view::npos ? name : name.substr(last + 2));
}

}  // namespace halvern::foundation::commands
