#pragma once

#include <halvern/config/env.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace halvern::config::hashing {

inline constexpr std::uint32_t kMinRounds = 4;
inline constexpr std::uint32_t kMaxRounds = 31;

/// The bcrypt cost of new password hashes. A default-constructed value holds the default, 12.
struct Hashing {
    std::uint32_t rounds = 12;

    /// `BCRYPT_ROUNDS` through `parse_rounds`; a bad value becomes a problem and keeps 12.
    [[nodiscard]] static Hashing from_env(env::Reading& env);

    bool operator==(const Hashing&) const = default;
};

/// The number unchanged when it lies in 4..=31, else "bcrypt's rounds must be between 4 and 31, not {}".
[[nodiscard]] std::expected<std::uint32_t, std::string> validate_rounds(std::uint32_t rounds);

/// An unsigned 32-bit decimal number (else the integer parser's reason), then `validate_rounds`.
[[nodiscard]] std::expected<std::uint32_t, std::string> parse_rounds(std::string_view text);

}  // namespace halvern::config::hashing
