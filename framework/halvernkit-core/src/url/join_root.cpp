/*
 * Appends a path to a root, first dropping the slash of a bare "/" or of "/?".
 */
#include <halvern/url.hpp>

namespace halvern::url {

std::string join_root(std::string_view root, std::string_view path) {
    if (path == "/" || path.starts_with("/?")) path.remove_prefix(1);
    std::string out;
    out.reserve(root.size() + path.size());
    out += root;
    out += path;
    return out;
}

}  // namespace halvern::url
