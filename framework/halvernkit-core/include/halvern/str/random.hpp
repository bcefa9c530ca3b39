#pragma once

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace halvern::str::random {

/// The 62 characters random strings are made of: index 0 is "a", 26 is "A", 52 is "0".
inline constexpr std::string_view ALPHABET = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

/// Fills `buffer` from the operating system's random source (not buffered here). Thread-safe.
[[nodiscard]] std::error_code fill_random(std::span<std::uint8_t> buffer) noexcept;

/// `length` characters of `ALPHABET`, each equally likely, drawn 64 bytes at a time from `fill`
/// (bytes of 248 or more are skipped: 248 = 4 x 62). Length 0 reads nothing.
template <class Fill>
std::expected<std::string, std::error_code> try_random_from(std::size_t length, Fill&& fill) {
    constexpr unsigned kLimit = 248;
    std::string out;
    out.reserve(length);
    std::array<std::uint8_t, 64> buffer{};
    while (out.size() < length) {
        if (std::error_code failed = fill(std::span<std::uint8_t>(buffer))) return std::unexpected(failed);
        std::size_t wanted = length - out.size();
        for (std::uint8_t byte : buffer) {
            if (byte >= kLimit) continue;
            out += ALPHABET[byte % ALPHABET.size()];
            if (--wanted == 0) break;
        }
    }
    return out;
}

/// `try_random_from` with the operating system's random source.
[[nodiscard]] std::expected<std::string, std::error_code> try_random(std::size_t length);
/// The same; a failing random source panics with "the operating system couldn't provide random
/// bytes: {error}".
std::string random(std::size_t length);

/// A UUID in the standard 16-byte layout; its text is the lower-case hyphenated form.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};
    std::string to_string() const;
    friend bool operator==(const Uuid&, const Uuid&) = default;
};

/// A version-7 UUID: the system clock's Unix milliseconds in bytes 0-5, then random bits with the
/// version and variant set. Panics like `random` when the random source fails.
Uuid uuid7();
/// The same from given milliseconds and 10 random bytes.
Uuid uuid7_from(std::uint64_t unix_millis, std::span<const std::uint8_t, 10> random_bytes) noexcept;

}  // namespace halvern::str::random

template <>
struct fmt::formatter<halvern::str::random::Uuid> : fmt::formatter<std::string_view> {
    auto format(const halvern::str::random::Uuid& uuid, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(uuid.to_string(), ctx);
    }
};
