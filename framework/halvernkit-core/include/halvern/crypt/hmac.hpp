#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

// HMAC over an ordered list of parts: the parts are fed one after another with nothing between
// them, so "ab", "c" signs the same bytes as "abc" (callers that need a boundary add their own).
// Keys and parts are byte strings; keys of any length work. Pure functions, safe from any thread.
namespace halvern::crypt::hmac {

using Sha256 = std::array<std::uint8_t, 32>;
using Sha1 = std::array<std::uint8_t, 20>;

/// The HMAC-SHA256 of the parts under `key`.
[[nodiscard]] Sha256 sha256(std::string_view key, std::span<const std::string_view> parts);
[[nodiscard]] Sha256 sha256(std::string_view key, std::initializer_list<std::string_view> parts);

/// `sha256` as 64 lowercase hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view key, std::span<const std::string_view> parts);
[[nodiscard]] std::string sha256_hex(std::string_view key, std::initializer_list<std::string_view> parts);

/// Whether `signature` is the hexadecimal HMAC-SHA256 of the parts under `key`: either letter
/// case; an odd length, a non-hex digit or a length other than 32 bytes is false. The MAC is
/// compared in constant time. Never fails.
[[nodiscard]] bool verify_hex(std::string_view key, std::span<const std::string_view> parts,
                              std::string_view signature);
[[nodiscard]] bool verify_hex(std::string_view key, std::initializer_list<std::string_view> parts,
                              std::string_view signature);

/// The HMAC-SHA1 of the parts under `key` (cookie-name prefixes).
[[nodiscard]] Sha1 sha1(std::string_view key, std::span<const std::string_view> parts);
[[nodiscard]] Sha1 sha1(std::string_view key, std::initializer_list<std::string_view> parts);

/// `bytes` as lowercase hexadecimal digits.
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace halvern::crypt::hmac
