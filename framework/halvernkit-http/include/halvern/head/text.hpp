#pragma once

#include <halvern/str/ascii.hpp>

#include <span>
#include <string>
#include <string_view>

// The writing steps and byte tests of page heads.
namespace halvern::head {

/// Appends ` name="value"`, the value HTML-escaped.
void write_attribute(std::string& out, std::string_view name, std::string_view value);

/// Appends JSON text for a script element: "<", ">" and "&" written as "\u003c", "\u003e" and
/// "\u0026", so the text never closes the element and the JSON reads the same.
void escape_json_for_script(std::string_view text, std::string& out);

/// Whether a byte may appear in a head entry's own key: "a"-"z", "0"-"9", ":", "_" or "-".
[[nodiscard]] constexpr bool is_head_key_byte(unsigned char byte) noexcept {
    return (byte >= 'a' && byte <= 'z') || str::ascii::is_digit(byte) || byte == ':' || byte == '_' || byte == '-';
}

/// Whether `property` begins with `prefix`, byte for byte.
[[nodiscard]] constexpr bool has_open_graph_prefix(std::string_view property, std::string_view prefix) noexcept {
    return property.starts_with(prefix);
}

/// The server's head lines, then the server-side-rendered lines that neither repeat a server
/// line's data-inertia key nor are a title when the server has one, joined with "\n".
[[nodiscard]] std::string merge_ssr_head(std::span<const std::string> server, std::span<const std::string> rendered);

}  // namespace halvern::head
