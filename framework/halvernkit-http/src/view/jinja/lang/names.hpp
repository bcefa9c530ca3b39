#pragma once

#include <cstddef>
#include <string_view>

namespace halvern::view::jinja::lang::detail {

/// Whether two names are equal. Names and keys are short, so a byte loop beats a call of
/// `memcmp`; the first byte, which mostly differs, is looked at first.
inline bool same_name(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace halvern::view::jinja::lang::detail
