/*
 * Counts code points for display width, and repairs ill-formed UTF-8 by replacing bad bytes.
 */
#include "console/utf8.hpp"

#include <halvern/str/utf8.hpp>

namespace halvern::console::detail {

std::size_t display_width(std::string_view text) noexcept {
    std::size_t width = 0;
    for (const char c : text) {
        // Every byte that isn't a continuation byte (10xxxxxx) counts once, so a two-byte
        // character counts 1.
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++width;
    }
    return width;
}

}  // namespace halvern::console::detail

namespace halvern::console::detail {

std::string to_utf8_lossy(std::string_view bytes) {
    if (str::utf8::is_valid(bytes)) return std::string(bytes);
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        // The longest well-formed sequence starting here, else one replacement for one byte.
        std::size_t len = 1;
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0xc2 && c <= 0xdf) len = 2;
        else if (c >= 0xe0 && c <= 0xef) len = 3;
        else if (c >= 0xf0 && c <= 0xf4) len = 4;
        // A sequence that is cut short or rejected by is_valid costs one replacement and one byte.
        // The walk then resumes at the next byte, so each stray byte after it is judged on its
        // own.
        if (c < 0x80 || (i + len <= bytes.size() && str::utf8::is_valid(bytes.substr(i, len)))) {
            out += bytes.substr(i, c < 0x80 ? 1 : len);
            i += c < 0x80 ? 1 : len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace halvern::console::detail
