#pragma once

#include <cstddef>
#include <string_view>

namespace halvern::json {

struct TextPosition {
    std::size_t line;    // 1-based
    std::size_t column;  // 1-based, in bytes
};

/// The line and column of byte `offset` of `text`.
TextPosition text_position(std::string_view text, std::size_t offset) noexcept;

}  // namespace halvern::json
