#pragma once

#include <string_view>

namespace halvern::crypt {

/// Whether two byte strings are equal, taking the same time whatever the position of the first
/// difference (only their lengths are compared early). For MACs, signatures and tokens.
[[nodiscard]] bool constant_time_eq(std::string_view a, std::string_view b) noexcept;

}  // namespace halvern::crypt
