#include <halvern/errors/location.hpp>

#include <fmt/format.h>

#ifndef HALVERN_SOURCE_ROOT
#define HALVERN_SOURCE_ROOT "/"
#endif

namespace halvern::errors {

std::string_view source_root() noexcept { return HALVERN_SOURCE_ROOT; }

std::string_view short_path(std::string_view path) noexcept {
    return short_path(path, source_root());
}

std::string_view short_path(std::string_view path, std::string_view root) noexcept {
    constexpr std::string_view kPackages = "framework/";
    std::string_view rest;
    if (path.starts_with("../") || path.starts_with("./")) {
        // A compiler run in a build directory inside the tree (or a compiler cache that rewrites
        // absolute paths) names sources relative to it: what follows the dots is below the root.
        rest = path;
        while (rest.starts_with("../") || rest.starts_with("./")) rest.remove_prefix(rest.find('/') + 1);
    } else if (root.empty() || root.back() != '/' || !path.starts_with(root)) {
        return path;
    } else {
        rest = path.substr(root.size());
    }
    if (rest.starts_with(kPackages) && rest.size() > kPackages.size()) {
        return rest.substr(kPackages.size());
    }
    return rest;
}

std::string location_string(std::string_view file, std::uint32_t line, std::uint32_t column) {
    return fmt::format("{}:{}:{}", short_path(file), line, column);
}

std::string location_string(const std::source_location& location) {
    return location_string(location.file_name(), location.line(), location.column());
}

}  // namespace halvern::errors
