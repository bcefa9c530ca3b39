#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace halvern::errors {

/// The source tree this build was compiled from, with a trailing "/".
std::string_view source_root() noexcept;

/// A source path as reports print it. C++ has no package cache, so the framework's own packages
/// play its part: a path below `<root>/framework/` is cut to start at the package's directory
/// ("halvernkit-core/src/errors/location.cpp"), any other path below `<root>/` becomes relative
/// to the root ("src/main.cpp"), a path that starts with "../" or "./" counts as below the root
/// once its leading dots are dropped, and every other path is returned whole. Only forward slashes
/// are matched. The result views into `path`.
std::string_view short_path(std::string_view path) noexcept;
/// The same with an explicit root, which must end with "/".
std::string_view short_path(std::string_view path, std::string_view root) noexcept;

/// "{file}:{line}:{column}", the file shortened by `short_path`.
std::string location_string(std::string_view file, std::uint32_t line, std::uint32_t column);
std::string location_string(const std::source_location& location);

}  // namespace halvern::errors
