#include <halvern/crypt/encrypter.hpp>

#include <halvern/config/app.hpp>
#include <halvern/crypt/base64.hpp>
#include <halvern/crypt/hmac.hpp>
#include <halvern/crypt/payload.hpp>
#include <halvern/panic.hpp>

#include "config/unicode.hpp"
#include "crypt/aes.hpp"
#include "crypt/random.hpp"

#include <fmt/format.h>

#include <array>

namespace halvern::crypt {
namespace {

constexpr std::string_view kBase64Prefix = "base64:";

std::expected<std::string, KeyError> read_key(std::string_view text, Cipher cipher) {
    std::string key;
    if (text.starts_with(kBase64Prefix)) {
        auto decoded = base64::decode(text.substr(kBase64Prefix.size()));
        if (!decoded) return std::unexpected(KeyError(KeyError::InvalidEncoding{}));
        key = std::move(*decoded);
    } else {
        key = std::string(text);
    }
    if (key.size() != key_len(cipher)) return std::unexpected(KeyError(KeyError::InvalidLength{cipher, key.size()}));
    return key;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::expected<Encrypter, KeyError> Encrypter::from_config(const config::app::App& app) {
    if (!app.key || app.key->empty()) return std::unexpected(KeyError(KeyError::Missing{}));
    auto keys = std::make_shared<std::vector<std::string>>();
    keys->reserve(1 + app.previous_keys.size());
    auto current = read_key(*app.key, app.cipher);
    if (!current) return std::unexpected(std::move(current).error());
    keys->push_back(std::move(*current));
    for (std::size_t i = 0; i < app.previous_keys.size(); ++i) {
        auto previous = read_key(app.previous_keys[i], app.cipher);
        if (!previous) return std::unexpected(KeyError(KeyError::InvalidPreviousKey{app.cipher, i + 1}));
        keys->push_back(std::move(*previous));
    }
    return Encrypter(app.cipher, std::move(keys));
}

std::string Encrypter::generate_key(Cipher cipher) {
    std::array<std::uint8_t, 32> bytes{};
    const auto used = std::span<std::uint8_t>(bytes).first(key_len(cipher));
    std::string failure;
    if (!detail::random_bytes(used, failure)) {
        halvern::panic(fmt::format(
            "couldn't generate an application key: the operating system couldn't provide random bytes ({})", failure));
    }
    std::string key(kBase64Prefix);
    base64::encode_to(key, as_text(used));
    return key;
}

std::expected<std::string, EncryptError> Encrypter::encrypt(std::span<const std::uint8_t> plaintext) const {
    return encrypt_bytes(as_text(plaintext));
}

std::expected<std::string, EncryptError> Encrypter::encrypt_string(std::string_view text) const {
    return encrypt_bytes(text);
}

std::expected<std::string, EncryptError> Encrypter::encrypt_bytes(std::string_view plaintext) const {
    std::array<std::uint8_t, 16> iv_bytes{};
    const auto iv = std::span<std::uint8_t>(iv_bytes).first(iv_len(cipher_));
    std::string failure;
    if (!detail::random_bytes(iv, failure)) return std::unexpected(EncryptError(EncryptError::Random{std::move(failure)}));

    std::string ciphertext;
    Payload payload;
    payload.iv = base64::encode(as_text(iv));
    if (is_aead(cipher_)) {
        detail::Tag tag{};
        detail::gcm_encrypt(cipher_, key(), as_text(iv), plaintext, ciphertext, tag);
        payload.tag = base64::encode(as_text(tag));
    } else {
        detail::cbc_encrypt(cipher_, key(), as_text(iv), plaintext, ciphertext);
    }
    payload.value = base64::encode(ciphertext);
    if (!is_aead(cipher_)) payload.mac = hmac::sha256_hex(key(), {payload.iv, payload.value});
    return base64::encode(payload.to_json());
}

std::expected<std::vector<std::uint8_t>, DecryptError> Encrypter::decrypt(std::string_view payload) const {
    auto plaintext = decrypt_bytes(payload);
    if (!plaintext) return std::unexpected(plaintext.error());
    const auto* begin = reinterpret_cast<const std::uint8_t*>(plaintext->data());
    return std::vector<std::uint8_t>(begin, begin + plaintext->size());
}

std::expected<std::string, DecryptError> Encrypter::decrypt_string(std::string_view payload) const {
    auto plaintext = decrypt_bytes(payload);
    if (plaintext && !config::unicode::is_valid_utf8(*plaintext)) return std::unexpected(DecryptError::failed);
    return plaintext;
}

std::expected<std::string, DecryptError> Encrypter::decrypt_bytes(std::string_view text) const {
    std::string json;
    if (!base64::decode_to(json, config::unicode::trim(text))) return std::unexpected(DecryptError::invalid_payload);
    auto payload = Payload::from_json(json);
    if (!payload) return std::unexpected(DecryptError::invalid_payload);
    std::string iv;
    std::string ciphertext;
    std::string tag;
    if (!base64::decode_to(iv, payload->iv) || !base64::decode_to(ciphertext, payload->value) ||
        !base64::decode_to(tag, payload->tag) || iv.size() != iv_len(cipher_)) {
        return std::unexpected(DecryptError::invalid_payload);
    }

    std::string plaintext;
    if (is_aead(cipher_)) {
        if (tag.size() != detail::kTagLength) return std::unexpected(DecryptError::failed);
        for (const std::string& candidate : *keys_) {
            if (detail::gcm_decrypt(cipher_, candidate, iv, ciphertext, tag, plaintext)) return plaintext;
        }
        return std::unexpected(DecryptError::failed);
    }

    if (!tag.empty()) return std::unexpected(DecryptError::failed);
    // The MAC is checked before anything is decrypted, so a forged ciphertext never reaches
    // the padding check; the first key that signed the payload is the only one tried.
    for (const std::string& candidate : *keys_) {
        if (!hmac::verify_hex(candidate, {payload->iv, payload->value}, payload->mac)) continue;
        if (!detail::cbc_decrypt(cipher_, candidate, iv, ciphertext, plaintext)) {
            return std::unexpected(DecryptError::failed);
        }
        return plaintext;
    }
    return std::unexpected(DecryptError::invalid_mac);
}

}  // namespace halvern::crypt
