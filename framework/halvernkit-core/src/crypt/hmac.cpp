#include <halvern/crypt/hmac.hpp>

#include <halvern/crypt/constant_time.hpp>
#include <halvern/panic.hpp>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace halvern::crypt::hmac {
namespace {

EVP_MAC* hmac_algorithm() {
    // Fetched once for the process: fetching on every call costs a lookup under a lock.
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) halvern::panic("HMAC isn't available from the cryptographic library");
    return mac;
}

// A MAC context with its digest set, kept per thread, so the digest is looked up once per thread
// rather than once per call. It remembers the key it was last given: keying costs more than the
// MAC of a short text, and nearly every MAC of an application is made with one key, which then
// only resets the context.
class DigestMac {
public:
    explicit DigestMac(const char* digest) : ctx_(EVP_MAC_CTX_new(hmac_algorithm())) {
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
            OSSL_PARAM_construct_end(),
        };
        if (ctx_ == nullptr || EVP_MAC_CTX_set_params(ctx_, params) != 1) {
            halvern::panic("HMAC accepts keys of any length");
        }
    }
    ~DigestMac() {
        forget();
        EVP_MAC_CTX_free(ctx_);
    }
    DigestMac(const DigestMac&) = delete;
    DigestMac& operator=(const DigestMac&) = delete;

    template <std::size_t N>
    std::array<std::uint8_t, N> compute(std::string_view key, std::span<const std::string_view> parts) {
        // A null key makes the context reuse its previous key; a new key, the empty one included,
        // is passed as a real buffer.
        if (keyed_ && key.size() == key_.size() && CRYPTO_memcmp(key.data(), key_.data(), key.size()) == 0) {
            if (EVP_MAC_init(ctx_, nullptr, 0, nullptr) != 1) fail();
        } else {
            forget();
            const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.empty() ? "" : key.data());
            if (EVP_MAC_init(ctx_, key_bytes, key.size(), nullptr) != 1) fail();
            key_.assign(key);
            keyed_ = true;
        }
        for (std::string_view part : parts) {
            if (part.empty()) continue;
            EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(part.data()), part.size());
        }
        std::array<std::uint8_t, N> out{};
        std::size_t written = 0;
        if (EVP_MAC_final(ctx_, out.data(), &written, out.size()) != 1 || written != N) fail();
        return out;
    }

private:
    void forget() noexcept {
        if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
        key_.clear();
        keyed_ = false;
    }
    [[noreturn]] void fail() {
        forget();
        halvern::panic("HMAC accepts keys of any length");
    }

    EVP_MAC_CTX* ctx_;
    std::string key_;  // the key the context holds, when `keyed_`
    bool keyed_ = false;
};

DigestMac& sha256_mac() {
    thread_local DigestMac mac("SHA256");
    return mac;
}

DigestMac& sha1_mac() {
    thread_local DigestMac mac("SHA1");
    return mac;
}

// The value of each hexadecimal digit, either case; 0xFF for any other byte. A table rather than
// comparisons: the digits of a MAC are random, so branches on them would mostly guess wrong.
constexpr std::array<std::uint8_t, 256> kHexValues = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(0xFF);
    for (int c = 0; c < 10; ++c) table['0' + c] = static_cast<std::uint8_t>(c);
    for (int c = 0; c < 6; ++c) {
        table['a' + c] = static_cast<std::uint8_t>(10 + c);
        table['A' + c] = static_cast<std::uint8_t>(10 + c);
    }
    return table;
}();

}  // namespace

Sha256 sha256(std::string_view key, std::span<const std::string_view> parts) {
    return sha256_mac().compute<32>(key, parts);
}

Sha256 sha256(std::string_view key, std::initializer_list<std::string_view> parts) {
    return sha256(key, std::span<const std::string_view>(parts.begin(), parts.size()));
}

std::string sha256_hex(std::string_view key, std::span<const std::string_view> parts) {
    return to_hex(sha256(key, parts));
}

std::string sha256_hex(std::string_view key, std::initializer_list<std::string_view> parts) {
    return to_hex(sha256(key, parts));
}

bool verify_hex(std::string_view key, std::span<const std::string_view> parts, std::string_view signature) {
    // Only the length of a MAC is public; a signature of any other length can't match.
    Sha256 decoded{};
    if (signature.size() != decoded.size() * 2) return false;
    std::uint8_t invalid = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const std::uint8_t high = kHexValues[static_cast<unsigned char>(signature[2 * i])];
        const std::uint8_t low = kHexValues[static_cast<unsigned char>(signature[2 * i + 1])];
        invalid |= high | low;
        decoded[i] = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
    }
    if ((invalid & 0xF0) != 0) return false;
    const Sha256 mac = sha256(key, parts);
    return constant_time_eq(std::string_view(reinterpret_cast<const char*>(decoded.data()), decoded.size()),
                            std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

bool verify_hex(std::string_view key, std::initializer_list<std::string_view> parts, std::string_view signature) {
    return verify_hex(key, std::span<const std::string_view>(parts.begin(), parts.size()), signature);
}

Sha1 sha1(std::string_view key, std::span<const std::string_view> parts) { return sha1_mac().compute<20>(key, parts); }

Sha1 sha1(std::string_view key, std::initializer_list<std::string_view> parts) {
    return sha1(key, std::span<const std::string_view>(parts.begin(), parts.size()));
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view kDigits = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace halvern::crypt::hmac
