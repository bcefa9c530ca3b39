#pragma once

#include <halvern/crypt/cipher.hpp>
#include <halvern/crypt/error.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::config::app {
struct App;
}

namespace halvern::crypt {

/// The application's one encrypter: turns bytes or text into a tamper-evident payload string
/// (base64 of the JSON `Payload`) with the current key, and back with the current key or any
/// previous one. Immutable; copies share one key list, so handing it out copies no key. Safe to
/// use from any thread; every operation runs inline (short CPU work).
class Encrypter {
public:
    /// The encrypter of the application section's `key`, `previous_keys` and `cipher`. A key
    /// text with "base64:" is the base64 of the key, any other text its own bytes; each must have
    /// the cipher's key length. No key is `Missing`; a bad previous key is `InvalidPreviousKey`
    /// with its 1-based position.
    [[nodiscard]] static std::expected<Encrypter, KeyError> from_config(const config::app::App& app);

    /// A new key text for `cipher`: "base64:" and the base64 of as many random bytes as the key
    /// length. Panics when the operating system has no random bytes.
    [[nodiscard]] static std::string generate_key(Cipher cipher);

    /// The payload of `plaintext` under the current key, with a fresh IV, so equal plaintexts
    /// give different payloads. Fails only when there are no random bytes.
    [[nodiscard]] std::expected<std::string, EncryptError> encrypt(std::span<const std::uint8_t> plaintext) const;
    /// `encrypt` of the text's UTF-8 bytes.
    [[nodiscard]] std::expected<std::string, EncryptError> encrypt_string(std::string_view text) const;

    /// The plaintext of a payload made with this cipher under the current or a previous key.
    /// White space around the payload is ignored.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, DecryptError> decrypt(std::string_view payload) const;
    /// `decrypt`, with a plaintext that must be UTF-8 (else `Failed`).
    [[nodiscard]] std::expected<std::string, DecryptError> decrypt_string(std::string_view payload) const;

    /// The current key's bytes.
    [[nodiscard]] std::string_view key() const noexcept { return keys_->front(); }
    /// The current key, then the previous keys in their configured order.
    [[nodiscard]] std::span<const std::string> keys() const noexcept { return *keys_; }
    [[nodiscard]] Cipher cipher() const noexcept { return cipher_; }

private:
    Encrypter(Cipher cipher, std::shared_ptr<const std::vector<std::string>> keys) noexcept
        : keys_(std::move(keys)), cipher_(cipher) {}

    [[nodiscard]] std::expected<std::string, EncryptError> encrypt_bytes(std::string_view plaintext) const;
    [[nodiscard]] std::expected<std::string, DecryptError> decrypt_bytes(std::string_view payload) const;

    std::shared_ptr<const std::vector<std::string>> keys_;
    Cipher cipher_;
};

/// What the application keeps of the encrypter's build, and what the HTTP kernel attaches to
/// every request: the encrypter, or the key error that prevented it.
using EncrypterResult = std::expected<Encrypter, KeyError>;

/// The encrypter attached to a request's extensions (any container with `get<T>()`), or a copy
/// of the stored key error; `Missing` when none is attached.
template <class Extensions>
    requires requires(const Extensions& extensions) { extensions.template get<EncrypterResult>(); }
[[nodiscard]] EncrypterResult encrypter(const Extensions& extensions) {
    if (const EncrypterResult* found = extensions.template get<EncrypterResult>()) return *found;
    return std::unexpected(KeyError(KeyError::Missing{}));
}

}  // namespace halvern::crypt
