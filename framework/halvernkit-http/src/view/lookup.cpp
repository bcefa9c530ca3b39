/*
 * Helpers for finding view files: they turn a separator-delimited view name into a relative path,
 * word the list of files tried for an error message, and match a file's extension to an engine.
 */
#include <halvern/view/lookup.hpp>

namespace halvern::view {

std::optional<std::filesystem::path> relative_view_path(std::string_view name, char separator) {
    std::filesystem::path path;
    while (true) {
        auto end = name.find(separator);
        std::string_view segment = name.substr(0, end);
        // With '.' as separator, "admin.users.index" gives admin/users/index. "a..b", "a.", ".x"
        // and "a/b" all give nullopt.
        if (segment.empty() || segment.starts_with('.') || segment.find_first_of("/\\:") != std::string_view::npos) {
            return std::nullopt;
        }
        path /= std::string(segment);
        if (end == std::string_view::npos) return path;
        name.remove_prefix(end + 1);
    }
}

std::string describe_tried_files(const std::vector<std::filesystem::path>& paths) {
    if (paths.empty()) return "file for it";
    std::string out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Three paths give "a, b or c"; a single path gives just "a".
        if (i > 0) out += i + 1 == paths.size() ? " or " : ", ";
        out += paths[i].string();
    }
    return out;
}

bool engine_renders(std::string_view engine_extension, const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    // Drops the leading dot, so "index.jinja" compares as "jinja". A file with no extension
    // matches only an empty engine extension.
    if (!extension.empty()) extension.erase(0, 1);
    return extension == engine_extension;
}

}  // namespace halvern::view
