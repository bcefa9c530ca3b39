#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The built-in error page and the stylesheet it shares with the debug page.
namespace halvern::errors::page {

/// The framework's error-page stylesheet: the plain page's centred layer and the debug page's
/// own classes, light and dark.
[[nodiscard]] std::string_view stylesheet() noexcept;

/// The built-in page for `status`: one line of HTML titled "{status} {title}" showing the status
/// beside `message`, both escaped.
[[nodiscard]] std::string simple_page(std::uint16_t status, std::string_view message);

}  // namespace halvern::errors::page
