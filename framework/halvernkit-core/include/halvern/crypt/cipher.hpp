#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace halvern::crypt {

/// The encrypter's ciphers, in their configuration order.
enum class Cipher { aes_128_cbc, aes_256_cbc, aes_128_gcm, aes_256_gcm };

inline constexpr std::array<Cipher, 4> kCiphers{Cipher::aes_128_cbc, Cipher::aes_256_cbc,
                                                Cipher::aes_128_gcm, Cipher::aes_256_gcm};

/// The configuration name: "aes-128-cbc", "aes-256-cbc", "aes-128-gcm" or "aes-256-gcm".
[[nodiscard]] constexpr std::string_view name(Cipher cipher) noexcept {
    switch (cipher) {
    case Cipher::aes_128_cbc: return "aes-128-cbc";
    case Cipher::aes_256_cbc: return "aes-256-cbc";
    case Cipher::aes_128_gcm: return "aes-128-gcm";
    case Cipher::aes_256_gcm: return "aes-256-gcm";
    }
    return "aes-256-cbc";
}

/// The first cipher whose name equals `text` ignoring ASCII case.
[[nodiscard]] constexpr std::optional<Cipher> cipher_named(std::string_view text) noexcept {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (Cipher cipher : kCiphers) {
        const std::string_view candidate = name(cipher);
        if (candidate.size() != text.size()) continue;
        bool equal = true;
        for (std::size_t i = 0; i < text.size() && equal; ++i) equal = lower(text[i]) == candidate[i];
        if (equal) return cipher;
    }
    return std::nullopt;
}

}  // namespace halvern::crypt
