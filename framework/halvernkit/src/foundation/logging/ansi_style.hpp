#pragma once

#include <string_view>

// The terminal styles of the text log lines.
namespace halvern::foundation::logging::ansi {

inline constexpr std::string_view kBold = "\x1b[1m";
inline constexpr std::string_view kDim = "\x1b[2m";
inline constexpr std::string_view kItalic = "\x1b[3m";
inline constexpr std::string_view kReset = "\x1b[0m";

}  // namespace halvern::foundation::logging::ansi
