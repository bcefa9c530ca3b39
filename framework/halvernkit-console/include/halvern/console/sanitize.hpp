#pragma once

#include <string>
#include <string_view>

namespace halvern::console {

/// Outside text made fit for the terminal: escape sequences removed, then every control
/// character but tab and line feed dropped (C1 controls included).
[[nodiscard]] std::string sanitize(std::string_view text);

}  // namespace halvern::console
