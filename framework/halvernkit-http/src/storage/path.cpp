/*
 * Turns a path supplied by a client or a caller into a canonical relative form, with its non-empty
 * segments joined by single slashes. Otherwise it returns an InvalidPath error that names the
 * original path.
 */
#include <halvern/storage/path.hpp>

#include <halvern/storage/error.hpp>
#include <halvern/str/utf8.hpp>

#include <fmt/format.h>

namespace halvern::storage::path {

namespace {

// The Unicode control category: C0, DEL and C1.
bool has_control_character(std::string_view path) {
    // Decoded code points are compared, so a C1 character counts even though UTF-8 spells it with
    // two bytes.
    for (const str::utf8::CodePoint point : str::utf8::code_points(path)) {
        char32_t c = point.value;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

}  // namespace

Result<std::string> normalize(std::string_view path) {
    if (path.starts_with('/') || path.find('\\') != std::string_view::npos || has_control_character(path)) {
        return std::unexpected(error::InvalidPath::make(
            std::string(path), "storage paths must be relative and contain no control characters or backslashes"));
    }
    // For `a//./b/`, the segments `a`, empty, `.`, `b` and empty yield `a/b`.
    std::string normalized;
    std::size_t start = 0;
    // `<=` lets the loop visit the segment after a trailing slash; start then passes the size and
    // the loop ends.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(start, end - start);
        start = end + 1;
        // This is checked before empty and `.` segments are skipped, so the prefix is refused in
        // any segment, not only the first.
        if (segment.starts_with(kReservedPrefix)) {
            return std::unexpected(error::InvalidPath::make(
                std::string(path), fmt::format("the `{}` prefix is reserved for unpublished writes", kReservedPrefix)));
        }
        if (segment.empty() || segment == ".") continue;
        // `..` is rejected, not collapsed, so the result never names a place above the disk's
        // root.
        if (segment == "..") return std::unexpected(error::InvalidPath::make(std::string(path), "parent traversal is forbidden"));
        if (!normalized.empty()) normalized += '/';
        normalized += segment;
    }
    // Reached by inputs such as an empty path or `./.`.
    if (normalized.empty()) return std::unexpected(error::InvalidPath::make(std::string(path), "an object path is required"));
    return normalized;
}

}  // namespace halvern::storage::path
