#pragma once

#include <halvern/error/dyn_error.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Pieces of the derived-style debug renderings of the database types: quoted, escaped strings and
// `Some(..)`/`None`.
namespace halvern::db::debug_text {

/// `text` between double quotes, with `"`, `\` and control characters escaped.
inline void string(std::string& out, std::string_view text) { error::append_debug_quoted(out, text); }

inline void optional_string(std::string& out, const std::optional<std::string>& text) {
    if (!text) {
        out += "None";
        return;
    }
    out += "Some(";
    string(out, *text);
    out += ')';
}

inline void optional_number(std::string& out, const std::optional<std::uint64_t>& number) {
    if (!number) {
        out += "None";
        return;
    }
    out += "Some(" + std::to_string(*number) + ")";
}

}  // namespace halvern::db::debug_text
