#pragma once

#include <string>

namespace halvern::http::detail {

/// `bytes` as valid UTF-8: each maximal invalid sequence replaced by U+FFFD. Valid text is
/// returned as it came, without a copy.
[[nodiscard]] std::string utf8_lossy(std::string bytes);

}  // namespace halvern::http::detail
