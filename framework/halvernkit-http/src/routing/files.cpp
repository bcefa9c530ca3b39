/*
 * Turns route files into one flat list of routes and one of fallbacks, each tagged with its file's
 * group and kept in declaration order. API files are declared inside a group prefixed by
 * api_prefix, which is "/api" when unset.
 */
#include <halvern/routing/files.hpp>

namespace halvern::routing::files {

Loaded load(const RouteFiles& files) {
    Loaded loaded;
    std::string api_prefix = files.api_prefix.value_or("/api");
    for (const RouteFile& file : files.files) {
        table::RouteGroup group;
        if (file.group == table::Group::api) {
            group.prefix(api_prefix).group(file.declare);
        } else {
            file.declare(group);
        }
        for (table::Route& route : group.routes()) {
            route.group = file.group;
            loaded.routes.push_back(std::move(route));
        }
        for (table::Route& route : group.fallbacks()) {
            route.group = file.group;
            loaded.fallbacks.push_back(std::move(route));
        }
    }
    return loaded;
}

}  // namespace halvern::routing::files
