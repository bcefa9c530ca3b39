#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halvern::crypt {

/// The encrypter's ciphers, in their configuration order. The CBC ciphers are authenticated by
/// an HMAC-SHA256 of the payload, the GCM ciphers by their own tag. Parsing a name is
/// `crypt::from_name` (error.hpp), whose failure is a key error.
enum class Cipher : std::uint8_t { aes_128_cbc, aes_256_cbc, aes_128_gcm, aes_256_gcm };

inline constexpr std::array<Cipher, 4> kCiphers{Cipher::aes_128_cbc, Cipher::aes_256_cbc,
                                                Cipher::aes_128_gcm, Cipher::aes_256_gcm};

/// The configuration name, which is also the display text: "aes-128-cbc", "aes-256-cbc",
/// "aes-128-gcm" or "aes-256-gcm".
[[nodiscard]] constexpr std::string_view name(Cipher cipher) noexcept {
    switch (cipher) {
    case Cipher::aes_128_cbc: return "aes-128-cbc";
    case Cipher::aes_256_cbc: return "aes-256-cbc";
    case Cipher::aes_128_gcm: return "aes-128-gcm";
    case Cipher::aes_256_gcm: return "aes-256-gcm";
    }
    return "aes-256-cbc";
}

/// Whether the cipher authenticates its own output (the GCM ciphers).
[[nodiscard]] constexpr bool is_aead(Cipher cipher) noexcept {
    return cipher == Cipher::aes_128_gcm || cipher == Cipher::aes_256_gcm;
}

/// The key length in bytes: 16 for the aes-128 ciphers, 32 for the aes-256 ones.
[[nodiscard]] constexpr std::size_t key_len(Cipher cipher) noexcept {
    return cipher == Cipher::aes_128_cbc || cipher == Cipher::aes_128_gcm ? 16 : 32;
}

/// The IV length in bytes: 16 for CBC, 12 (the nonce) for GCM.
[[nodiscard]] constexpr std::size_t iv_len(Cipher cipher) noexcept { return is_aead(cipher) ? 12 : 16; }

}  // namespace halvern::crypt
