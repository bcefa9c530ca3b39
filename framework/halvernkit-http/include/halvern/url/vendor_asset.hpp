#pragma once

#include <string>
#include <string_view>

namespace halvern::url {

/// "{root}/vendor/{package}/{path}" under the current context's root URL (the path's leading "/"
/// dropped), followed by "?id=" and the file's content hash when the application's vendor assets
/// have it. Must run inside the application.
[[nodiscard]] std::string vendor_asset(std::string_view package, std::string_view path);

}  // namespace halvern::url
