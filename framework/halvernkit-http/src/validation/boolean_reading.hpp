#pragma once

#include <halvern/json/value.hpp>
#include <halvern/validation/decoded.hpp>

#include <optional>
#include <string_view>

// How input reads as a boolean, for the input tree's comparisons, field values and typed reading.
namespace halvern::validation::detail {

/// The words a form sends for a boolean: "1", "true", "on", "yes" and "0", "false", "off", "no".
[[nodiscard]] inline std::optional<bool> boolean_word(std::string_view text) noexcept {
    if (text == "1" || text == "true" || text == "on" || text == "yes") return true;
    if (text == "0" || text == "false" || text == "off" || text == "no") return false;
    return std::nullopt;
}

/// A node as a boolean: a boolean, the whole number 0 or 1, or one of the words; else none.
[[nodiscard]] inline std::optional<bool> boolean_reading(const decoded::Decoded& node) {
    if (const bool* value = node.if_bool()) return *value;
    if (const json::Number* number = node.if_number()) {
        auto whole = number->to_uint64();
        if (whole == 0u) return false;
        if (whole == 1u) return true;
        return std::nullopt;
    }
    if (const std::string* text = node.if_string()) return boolean_word(*text);
    return std::nullopt;
}

}  // namespace halvern::validation::detail
