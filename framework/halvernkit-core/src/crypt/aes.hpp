#pragma once

// The AES operations behind the encrypter, on OpenSSL's EVP interface. Keys and IVs have the
// cipher's lengths (the caller checks them); every function is safe from any thread.

#include <halvern/crypt/cipher.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvern::crypt::detail {

inline constexpr std::size_t kTagLength = 16;
using Tag = std::array<std::uint8_t, kTagLength>;

/// CBC with PKCS#7 padding (an empty plaintext becomes one block of padding), into `out`.
void cbc_encrypt(Cipher cipher, std::string_view key, std::string_view iv, std::string_view plaintext,
                 std::string& out);
/// CBC decryption with the padding checked and removed; false for a ciphertext that isn't a
/// whole number of blocks or whose padding is wrong.
[[nodiscard]] bool cbc_decrypt(Cipher cipher, std::string_view key, std::string_view iv,
                               std::string_view ciphertext, std::string& out);

/// GCM with `iv` as the 12-byte nonce and empty associated data; the tag goes to `tag`.
void gcm_encrypt(Cipher cipher, std::string_view key, std::string_view iv, std::string_view plaintext,
                 std::string& out, Tag& tag);
/// GCM decryption; false when the tag doesn't authenticate the ciphertext under this key.
[[nodiscard]] bool gcm_decrypt(Cipher cipher, std::string_view key, std::string_view iv,
                               std::string_view ciphertext, std::string_view tag, std::string& out);

}  // namespace halvern::crypt::detail
