#include <halvern/crypt/encrypter.hpp>

#include <halvern/config/app.hpp>
#include <halvern/crypt/base64.hpp>
#include <halvern/crypt/hmac.hpp>
#include <halvern/crypt/payload.hpp>
#include <halvern/panic.hpp>
#include <halvern/str/utf8.hpp>

#include "config/unicode.hpp"

#include "crypt/aes.hpp"
#include "crypt/random.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <optional>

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

constexpr std::string_view kValueKey = R"(","value":")";
constexpr std::string_view kMacKey = R"(","mac":")";
constexpr std::string_view kTagKey = R"(","tag":")";

// One thread's buffers, reused from payload to payload so that a payload costs no allocation but
// its result. They hold IVs, tags, ciphertexts and payload texts, never a plaintext.
struct Scratch {
    std::string json;
    std::string ciphertext;
    std::string iv;
    std::string tag;

    // An unusually large payload doesn't keep its memory with the thread.
    void release_large() noexcept {
        constexpr std::size_t kKeep = 64 * 1024;
        for (std::string* buffer : {&json, &ciphertext}) {
            if (buffer->capacity() > kKeep) std::string().swap(*buffer);
        }
    }
};

Scratch& thread_scratch() {
    thread_local Scratch scratch;
    return scratch;
}

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view kDigits = "0123456789abcdef";
    const std::size_t at = out.size();
    out.resize(at + bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[at + 2 * i] = kDigits[bytes[i] >> 4];
        out[at + 2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
}

// The four texts of a payload, as views into its JSON or into a parsed `Payload`.
struct PayloadText {
    std::string_view iv;
    std::string_view value;
    std::string_view mac;
    std::string_view tag;
};

// Takes `prefix` and then a string's text up to its closing quote; false when the text holds an
// escape, which only the JSON parser reads right.
bool take_text(std::string_view& json, std::string_view prefix, std::string_view& text) {
    if (!json.starts_with(prefix)) return false;
    json.remove_prefix(prefix.size());
    const void* quote = std::memchr(json.data(), '"', json.size());
    if (quote == nullptr) return false;
    text = json.substr(0, static_cast<std::size_t>(static_cast<const char*>(quote) - json.data()));
    if (std::memchr(text.data(), '\\', text.size()) != nullptr) return false;
    json.remove_prefix(text.size() + 1);
    return true;
}

// Whether every byte is a hexadecimal digit, either case; without a branch per byte, which would
// mostly guess wrong on a MAC's random digits.
bool is_hex(std::string_view text) noexcept {
    static constexpr std::array<bool, 256> kDigits = [] {
        std::array<bool, 256> table{};
        for (unsigned char c : std::string_view("0123456789abcdefABCDEF")) table[c] = true;
        return table;
    }();
    bool all = true;
    for (char c : text) all &= kDigits[static_cast<unsigned char>(c)];
    return all;
}

// Reads a payload's JSON in the one layout the encrypter writes (the tag may be missing) without
// the JSON parser; false sends any other text to `Payload::from_json`. Where this reads a payload,
// the parser reads the same texts, or the payload fails in both ways alike: a text read here that
// isn't base64 fails to decode as it would from the parser, and the MAC is taken only when it is
// plain hexadecimal digits.
bool read_as_written(std::string_view json, PayloadText& fields) {
    if (!take_text(json, R"({"iv":")", fields.iv) || !take_text(json, kValueKey.substr(1), fields.value) ||
        !take_text(json, kMacKey.substr(1), fields.mac) || !is_hex(fields.mac)) {
        return false;
    }
    fields.tag = {};
    if (json == "}") return true;
    return take_text(json, kTagKey.substr(1), fields.tag) && json == "}";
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

    Scratch& scratch = thread_scratch();
    detail::Tag tag{};
    if (is_aead(cipher_)) {
        detail::gcm_encrypt(cipher_, key(), as_text(iv), plaintext, scratch.ciphertext, tag);
    } else {
        detail::cbc_encrypt(cipher_, key(), as_text(iv), plaintext, scratch.ciphertext);
    }
    // The payload's JSON is written directly: its texts are base64 and hexadecimal digits, which
    // JSON writes as they are, so this is the text `Payload::to_json` writes, field for field.
    std::string& json = scratch.json;
    json.clear();
    json.reserve(scratch.ciphertext.size() / 3 * 4 + 160);
    json += R"({"iv":")";
    const std::size_t iv_at = json.size();
    base64::encode_to(json, as_text(iv));
    const std::size_t value_at = json.size() + kValueKey.size();
    json += kValueKey;
    base64::encode_to(json, scratch.ciphertext);
    const std::size_t value_end = json.size();
    json += kMacKey;
    if (!is_aead(cipher_)) {
        const std::string_view text(json);
        const hmac::Sha256 mac = hmac::sha256(key(), {text.substr(iv_at, value_at - kValueKey.size() - iv_at),
                                                      text.substr(value_at, value_end - value_at)});
        append_hex(json, mac);
    }
    json += kTagKey;
    if (is_aead(cipher_)) base64::encode_to(json, as_text(tag));
    json += R"("})";

    std::string payload;
    payload.reserve((json.size() + 2) / 3 * 4);
    base64::encode_to(payload, json);
    scratch.release_large();
    return payload;
}

std::expected<std::vector<std::uint8_t>, DecryptError> Encrypter::decrypt(std::string_view payload) const {
    auto plaintext = decrypt_bytes(payload);
    if (!plaintext) return std::unexpected(plaintext.error());
    const auto* begin = reinterpret_cast<const std::uint8_t*>(plaintext->data());
    return std::vector<std::uint8_t>(begin, begin + plaintext->size());
}

std::expected<std::string, DecryptError> Encrypter::decrypt_string(std::string_view payload) const {
    auto plaintext = decrypt_bytes(payload);
    if (plaintext && !str::utf8::is_valid(*plaintext)) return std::unexpected(DecryptError::failed);
    return plaintext;
}

std::expected<std::string, DecryptError> Encrypter::decrypt_bytes(std::string_view text) const {
    Scratch& scratch = thread_scratch();
    // Whatever happens below, a large payload's buffers don't stay with the thread.
    struct Release {
        Scratch& scratch;
        ~Release() { scratch.release_large(); }
    } release{scratch};

    if (!base64::decode_to(scratch.json, config::unicode::trim(text))) return std::unexpected(DecryptError::invalid_payload);
    PayloadText fields;
    std::optional<Payload> parsed;
    if (!read_as_written(scratch.json, fields)) {
        parsed = Payload::from_json(scratch.json);
        if (!parsed) return std::unexpected(DecryptError::invalid_payload);
        fields = PayloadText{parsed->iv, parsed->value, parsed->mac, parsed->tag};
    }
    std::string& iv = scratch.iv;
    std::string& ciphertext = scratch.ciphertext;
    std::string& tag = scratch.tag;
    if (!base64::decode_to(iv, fields.iv) || !base64::decode_to(ciphertext, fields.value) ||
        !base64::decode_to(tag, fields.tag) || iv.size() != iv_len(cipher_)) {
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
        if (!hmac::verify_hex(candidate, {fields.iv, fields.value}, fields.mac)) continue;
        if (!detail::cbc_decrypt(cipher_, candidate, iv, ciphertext, plaintext)) {
            return std::unexpected(DecryptError::failed);
        }
        return plaintext;
    }
    return std::unexpected(DecryptError::invalid_mac);
}

}  // namespace halvern::crypt
