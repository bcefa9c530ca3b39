#pragma once

#include <string>
#include <string_view>

// URLs of the application built from its root URL.
namespace halvern::url {

/// `root` (a scheme, "://" and a host, no trailing "/") followed by `path` (which starts with
/// "/"). The home page's URL is the bare root: a path of exactly "/", or one that begins with
/// "/?", loses its "/".
[[nodiscard]] std::string join_root(std::string_view root, std::string_view path);

}  // namespace halvern::url
