/*
 * Formats status messages as symbol plus indented lines and decides whether they get styling.
 */
#include "console/message_text.hpp"
#include "console/theme/prompt_theme.hpp"

#include <halvern/console/theme.hpp>

namespace halvern::console::detail {

std::string styled_message(MessageKind kind, std::string_view text, color::ColorMode mode) {
    std::string out = theme::kind_symbol(kind, mode);
    bool first = true;
    for (const auto line : theme::detail::split_lines(text)) {
        if (first) {
            // An empty first line leaves the symbol alone on its line.
            if (!line.empty()) {
                out += ' ';
                out += line;
            }
            first = false;
        } else if (line.empty()) {
            out += '\n';
        } else {
            out += "\n  ";
            out += line;
        }
    }
    return out;
}

bool message_is_styled(bool captured, bool stderr_is_terminal, const color::ColorEnv& env) {
    // An unset TERM compares unequal to "dumb", so it allows styling.
    return !captured && stderr_is_terminal && env.term != "dumb";
}

}  // namespace halvern::console::detail
