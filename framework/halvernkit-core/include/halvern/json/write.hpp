#pragma once

#include <halvern/json/value.hpp>

#include <string>
#include <string_view>

namespace halvern::json {

/// The compact JSON text of `value`: no blanks between tokens, members in their order, numbers
/// with exactly the digits they hold, strings escaped as RFC 8259 requires (quotation mark,
/// reverse solidus and the control characters U+0000 to U+001F; every other character as it is).
[[nodiscard]] std::string write(const Value& value);

/// Appends the compact text of `value` to `out`.
void write_to(std::string& out, const Value& value);

/// Appends `text` as one JSON string, quotation marks included.
void write_string(std::string& out, std::string_view text);

}  // namespace halvern::json
