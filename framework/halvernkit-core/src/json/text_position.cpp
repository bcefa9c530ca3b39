/*
 * Turns a byte offset into a 1-based line and column by counting the newlines before it.
 */
#include "json/text_position.hpp"

namespace halvern::json {

TextPosition text_position(std::string_view text, std::size_t offset) noexcept {
    TextPosition position{1, 1};
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++position.line;
            line_start = i + 1;
        }
    }
    position.column = offset - line_start + 1;
    return position;
}

}  // namespace halvern::json
