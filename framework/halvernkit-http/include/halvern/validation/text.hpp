#pragma once

#include <halvern/validation/field_value.hpp>
#include <halvern/validation/messages.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The checks of the text rules that stand on their own.
namespace halvern::validation::text {

/// Whether `text` is one complete JSON text nesting arrays and objects at most 511 deep, with
/// every escaped string decodable. Runs in constant stack space: the depth is counted before
/// anything reads the text as JSON, and the syntax check builds nothing.
[[nodiscard]] bool is_json_text(std::string_view text);
/// The `json` rule's reading of a value: the text of strings, "1" for true, the empty text for
/// null and false, the number text of numbers; none for collections and uploads.
[[nodiscard]] std::optional<std::string> json_rule_text(const FieldValue& value);
/// Whether `text` is an acceptable e-mail address: no control characters, a local part of at most
/// 64 bytes of RFC 5322 form, a domain that converts to ASCII under UTS #46 with the STD3 rules,
/// and at most 254 bytes in all.
[[nodiscard]] bool is_valid_email(std::string_view text);
/// A URL with "://", one of `schemes` (ASCII case ignored), a non-empty authority, no white space,
/// control characters or backslashes, and nothing a strict parser reports: every percent sign starts
/// an escape, no character outside those a URL may hold, and a host.
[[nodiscard]] bool is_url(std::string_view text, std::span<const std::string> schemes);
/// Exactly four decimal parts of 0 to 255 without leading zeros.
[[nodiscard]] bool is_ipv4(std::string_view text) noexcept;
/// The textual form of RFC 4291, an IPv4 tail allowed; no zone, no brackets.
[[nodiscard]] bool is_ipv6(std::string_view text) noexcept;
/// "#" and 3, 4, 6 or 8 hexadecimal digits; one trailing line feed is allowed.
[[nodiscard]] bool is_hex_color(std::string_view text) noexcept;
/// Six pairs of hexadecimal digits joined by ":" or "-", or three groups of four joined by ".".
[[nodiscard]] bool is_mac_address(std::string_view text) noexcept;
/// 26 Crockford base 32 characters, the first 0 to 7.
[[nodiscard]] bool is_ulid(std::string_view text) noexcept;
/// Canonical standard Base64: padded, no stray bits, not empty.
[[nodiscard]] bool is_base64(std::string_view text) noexcept;
/// Whether the text equals its full Unicode lower-case (`upper` false) or upper-case mapping.
[[nodiscard]] bool is_in_case(std::string_view text, bool upper);
/// The number of Unicode scalar values of `text`.
[[nodiscard]] std::size_t char_count(std::string_view text) noexcept;

}  // namespace halvern::validation::text
