#pragma once

#include <cstdint>

namespace halvern::http {

/// Whether a response of this status may carry a body: informational (1xx), 204 and 304 never do.
[[nodiscard]] constexpr bool has_body(std::uint16_t status) noexcept {
    return !((status >= 100 && status < 200) || status == 204 || status == 304);
}

}  // namespace halvern::http
