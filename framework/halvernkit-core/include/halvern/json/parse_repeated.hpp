#pragma once

#include <halvern/json/error.hpp>
#include <halvern/json/value.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace halvern::json {

/// Where a key sits: the object keys and array indexes (in decimal) from the root down to it.
using KeyPath = std::vector<std::string>;

/// Reads `text` as `parse` does with its default options (a repeated key's later value wins) and,
/// when the text reads, appends to `repeated` the path of each key that came again, once for each
/// time it came again.
[[nodiscard]] Expected<Value> parse_noting_repeated(std::string_view text, std::vector<KeyPath>& repeated);

}  // namespace halvern::json
