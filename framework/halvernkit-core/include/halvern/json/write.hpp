#pragma once

#include <halvern/json/value.hpp>

#include <string>
#include <string_view>

namespace halvern::json {

/// The compact JSON text of `value`: no blanks between tokens, members in their order, numbers
/// with exactly the digits they hold, strings escaped as RFC 8259 requires (quotation mark,
/// reverse solidus and the control characters U+0000 to U+001F; every other character as it is).
/// Strings and keys that are not UTF-8 are written with U+FFFD for each byte that starts no
/// well-formed sequence, so that the text is always JSON that reads back.
[[nodiscard]] std::string write(const Value& value);

/// Appends the compact text of `value` to `out`.
void write_to(std::string& out, const Value& value);

/// Appends `text` as one JSON string, quotation marks included (invalid UTF-8 as above).
void write_string(std::string& out, std::string_view text);

}  // namespace halvern::json
