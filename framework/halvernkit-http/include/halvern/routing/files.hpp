#pragma once

#include <halvern/routing/table.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Route files: the functions an application declares its routes in, one per file, each tagged
// with the middleware group its routes join.
namespace halvern::routing::files {

/// One route file: the group its routes join and the function that declares them.
struct RouteFile {
    table::Group group = table::Group::none;
    std::function<void(table::RouteGroup&)> declare;
};

/// The routing part of the application builder.
struct RouteFiles {
    std::vector<RouteFile> files;
    /// The API file's prefix; "/api" when unset.
    std::optional<std::string> api_prefix;
    /// The health page's path; none for no health page.
    std::optional<std::string> health_path;

    RouteFiles& web(std::function<void(table::RouteGroup&)> declare) {
        files.push_back({table::Group::web, std::move(declare)});
        return *this;
    }
    RouteFiles& api(std::function<void(table::RouteGroup&)> declare) {
        files.push_back({table::Group::api, std::move(declare)});
        return *this;
    }
    RouteFiles& none(std::function<void(table::RouteGroup&)> declare) {
        files.push_back({table::Group::none, std::move(declare)});
        return *this;
    }
    /// Sets the health page's path, normalised as route paths are.
    RouteFiles& health(std::string_view path) {
        health_path = table::join_path("", path);
        return *this;
    }
};

/// The routes and fallbacks of every file, in file order, each tagged with its file's group; the
/// API file's under the API prefix.
struct Loaded {
    std::vector<table::Route> routes;
    std::vector<table::Route> fallbacks;
};
[[nodiscard]] Loaded load(const RouteFiles& files);

}  // namespace halvern::routing::files
