#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Pieces of finding a view's template file, used by the view finder.
namespace halvern::view {

/// The relative path of the name's segments split at `separator`, or none when a segment is
/// empty, begins with ".", or holds "/", "\" or ":", so a name never leaves a view directory.
[[nodiscard]] std::optional<std::filesystem::path> relative_view_path(std::string_view name, char separator);

/// The tried files for "there's no {}": "file for it" for none, the one path, or all but the last
/// joined with ", " then " or " and the last.
[[nodiscard]] std::string describe_tried_files(const std::vector<std::filesystem::path>& paths);

/// Whether an engine for `engine_extension` renders `file`: its extension is exactly that.
[[nodiscard]] bool engine_renders(std::string_view engine_extension, const std::filesystem::path& file);

}  // namespace halvern::view
