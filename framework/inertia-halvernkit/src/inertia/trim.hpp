#pragma once

#include <string_view>

namespace halvern::inertia::detail {

/// `text` without white space at either end.
[[nodiscard]] inline std::string_view trim(std::string_view text) noexcept {
    constexpr std::string_view kBlank = " \t\r\n\v\f";
    std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace halvern::inertia::detail
