/*
 * Decides from the request alone whether a public file might answer it, before any file is read.
 * public_relative applies the method and segment checks that public_file also makes, and it
 * returns the path with its leading slashes removed. may_name_public_file then asks the index
 * about that path.
 */
#include "routing/router.hpp"

namespace halvern::routing::dispatch::detail {

std::optional<std::string> public_relative(const Request& request) {
    if (request.method() != "GET" && request.method() != "HEAD") return std::nullopt;
    auto decoded = pattern::decode_utf8(request.path());
    if (!decoded) return std::nullopt;
    std::string_view path = *decoded;
    while (path.starts_with('/')) path.remove_prefix(1);
    // Only plain segments: nothing that climbs out of the directory or names a hidden entry by
    // a backslash or a NUL.
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        std::string_view segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (segment == ".." || segment == "." || segment.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
            return std::nullopt;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::string(path);
}

bool may_name_public_file(public_index::PublicIndex& index, const Request& request) {
    std::optional<std::string> path = public_relative(request);
    if (!path) return false;
    std::optional<public_index::Entry> entry = index.lookup(*path);
    if (entry == public_index::Entry::directory) {
        *path += "/index.html";
        entry = index.lookup(*path);
    }
    // A nullopt from the index means unknown and counts as maybe. Only a definite none, or a
    // directory whose index.html is itself a directory or none, rules the request out.
    return !entry || *entry == public_index::Entry::file;
}

}  // namespace halvern::routing::dispatch::detail
