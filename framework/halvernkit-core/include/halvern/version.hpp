#pragma once

#include <string_view>

namespace halvern {

/// The framework's version, "major.minor.patch", as the console's version line, the debug page
/// and the application's version route show it. It is the `project(... VERSION ...)` of the
/// top-level CMakeLists.txt, the one place to change it.
[[nodiscard]] std::string_view version() noexcept;

}  // namespace halvern
