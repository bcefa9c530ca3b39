#pragma once

// Walking UTF-8 text by code points, for the text functions. Malformed bytes read as U+FFFD.

#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace halvern::str::detail {

/// Calls `visit(code_point, begin, end)` for each code point; begin/end are byte offsets.
template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        std::int32_t begin = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) c = 0xFFFD;
        visit(c, static_cast<std::size_t>(begin), static_cast<std::size_t>(at));
    }
}

inline void append_code_point(std::string& out, UChar32 c) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, U8_MAX_LENGTH, c, error);
    if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

/// Full Unicode lower-casing (final sigma included), language-neutral.
std::string to_lower(std::string_view text);

}  // namespace halvern::str::detail
