#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Pieces of the derived-style debug renderings of the database types: quoted, escaped strings and
// `Some(..)`/`None`.
namespace halvern::db::debug_text {

/// `text` between double quotes, with `"`, `\` and control characters escaped.
inline void string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                out += "\\u{";
                if (static_cast<unsigned char>(c) >= 0x10) out += kHex[static_cast<unsigned char>(c) >> 4];
                out += kHex[static_cast<unsigned char>(c) & 0xf];
                out += '}';
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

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
