#pragma once

#include <cstdint>
#include <string_view>

namespace halvern::error {

/// The title of an HTTP status: 413 "Content Too Large", 419 "Page Expired", 422 "Unprocessable
/// Content", 500 "Server Error", any other status its standard reason phrase, else "Error".
std::string_view status_title(std::uint16_t status) noexcept;

}  // namespace halvern::error
