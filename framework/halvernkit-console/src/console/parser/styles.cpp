/*
 * Wraps text in a style's start sequence and the reset code; an empty start means no styling, so
 * paint returns the text unchanged and reset returns an empty view.
 */
#include <halvern/console/parser/styles.hpp>

#include <halvern/console/color.hpp>

namespace halvern::console::parser {

std::string Style::paint(std::string_view text) const {
    if (start.empty()) return std::string(text);
    std::string out = start;
    out += text;
    out += color::kReset;
    return out;
}

std::string_view Style::reset() const noexcept { return start.empty() ? std::string_view() : color::kReset; }

}  // namespace halvern::console::parser
