#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvern::config::logging::detail {

/// Checks a comma-separated filter in the log filter's directive syntax: each directive a bare
/// level, or `target[span{field=value}]=level` with each of the three parts optional but one of
/// target and span present. Returns why the text is refused, or none when every directive is well
/// formed. Levels are trace, debug, info, warn, error and off, in any case.
[[nodiscard]] std::optional<std::string> directive_error(std::string_view filter);

}  // namespace halvern::config::logging::detail
