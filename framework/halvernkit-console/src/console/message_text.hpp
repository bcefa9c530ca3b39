#pragma once

#include <halvern/console/color.hpp>
#include <halvern/console/message_kind.hpp>

#include <string>
#include <string_view>

namespace halvern::console::detail {

/// A styled status message: the kind's symbol, then the first line after a blank, each further
/// line indented by two blanks (an empty one as a bare line break). No final line break.
[[nodiscard]] std::string styled_message(MessageKind kind, std::string_view text, color::ColorMode mode);

/// Whether a status message is styled: not captured, standard error a terminal, TERM not "dumb".
[[nodiscard]] bool message_is_styled(bool captured, bool stderr_is_terminal, const color::ColorEnv& env);

}  // namespace halvern::console::detail
