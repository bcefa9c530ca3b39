#pragma once

#include <string>
#include <string_view>

namespace halvern::console::parser {

/// One style of the parser's output: the escape sequence that starts it (empty for plain text).
struct Style {
    std::string start;

    /// `text` wrapped in the style's start and a reset; unchanged for a plain style.
    [[nodiscard]] std::string paint(std::string_view text) const;
    /// The start sequence and the reset, for templates that place them around text themselves.
    [[nodiscard]] std::string_view reset() const noexcept;
};

/// The styles of help and error texts. The default is plain text throughout.
struct Styles {
    Style header;       // section headings ("Options:")
    Style usage;        // the "Usage:" heading
    Style literal;      // option and command names
    Style placeholder;  // value names
    Style valid;        // suggested and accepted values
    Style invalid;      // rejected values
    Style error;        // the "error:" label
};

}  // namespace halvern::console::parser
