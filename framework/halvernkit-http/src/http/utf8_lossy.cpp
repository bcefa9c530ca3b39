/*
 * Repairs bytes as UTF-8 by copying each well-formed code point and writing U+FFFD for each
 * malformed one.
 */
#include "http/utf8_lossy.hpp"

#include <halvern/str/utf8.hpp>

namespace halvern::http::detail {

std::string utf8_lossy(std::string bytes) {
    if (str::utf8::is_valid(bytes)) return bytes;
    std::string out;
    out.reserve(bytes.size() + 8);
    for (const str::utf8::CodePoint c : str::utf8::code_points(bytes)) {
        if (c.well_formed) {
            out.append(bytes, c.offset, c.length);
        } else {
            // The three UTF-8 bytes of U+FFFD, one per malformed item the iterator yields.
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

}  // namespace halvern::http::detail
