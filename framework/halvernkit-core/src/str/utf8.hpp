#pragma once

// Walking UTF-8 text by code points, for the text functions. Malformed bytes read as U+FFFD.

#include <halvern/str/utf8.hpp>

#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace halvern::str::detail {

/// Calls `visit(code_point, begin, end)` for each code point; begin/end are byte offsets.
template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
    for (const utf8::CodePoint c : utf8::code_points(text)) {
        visit(static_cast<UChar32>(c.value), c.offset, c.offset + c.length);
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
