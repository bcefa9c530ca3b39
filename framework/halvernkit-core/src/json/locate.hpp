#pragma once

#include <halvern/json/error.hpp>

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace halvern::json {

/// The offset of the first byte of the value at `path` in `text`, which must be valid JSON; none
/// when the path leads nowhere.
std::optional<std::size_t> locate(std::string_view text, const std::vector<PathStep>& path);

}  // namespace halvern::json
