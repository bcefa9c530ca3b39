#pragma once

#include <string>
#include <string_view>

// URLs of the application built from its root URL.
namespace halvern::url {

/// `root` (a scheme, "://" and a host, no trailing "/") followed by `path` (which starts with
/// "/"). The home page's URL is the bare root: a path of exactly "/", or one that begins with
/// "/?", loses its "/".
[[nodiscard]] std::string join_root(std::string_view root, std::string_view path);

/// `url` made absolute against `root`: a URL that begins with "#", "//", "http://", "https://",
/// "mailto:", "tel:" or "sms:", or holds "://", is returned as it is; otherwise its path (before
/// the first "?") loses its leading "/" and the result is `root`, then "/" and the path when it is
/// not empty, then "?" and the query when there was one.
[[nodiscard]] std::string join_absolute(std::string_view root, std::string_view url);

}  // namespace halvern::url
