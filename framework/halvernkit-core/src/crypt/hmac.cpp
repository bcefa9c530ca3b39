#include <halvern/crypt/hmac.hpp>

#include <halvern/crypt/constant_time.hpp>
#include <halvern/panic.hpp>

#include <openssl/core_names.h>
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

// A MAC context with its digest set, kept per thread and keyed anew for every MAC, so the digest
// is looked up once per thread rather than once per call.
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
    ~DigestMac() { EVP_MAC_CTX_free(ctx_); }
    DigestMac(const DigestMac&) = delete;
    DigestMac& operator=(const DigestMac&) = delete;

    template <std::size_t N>
    std::array<std::uint8_t, N> compute(std::string_view key, std::span<const std::string_view> parts) {
        // A null key would make the context reuse its previous key, so an empty key is passed as
        // an empty but real buffer.
        const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.empty() ? "" : key.data());
        if (EVP_MAC_init(ctx_, key_bytes, key.size(), nullptr) != 1) halvern::panic("HMAC accepts keys of any length");
        for (std::string_view part : parts) {
            if (part.empty()) continue;
            EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(part.data()), part.size());
        }
        std::array<std::uint8_t, N> out{};
        std::size_t written = 0;
        if (EVP_MAC_final(ctx_, out.data(), &written, out.size()) != 1 || written != N) {
            halvern::panic("HMAC accepts keys of any length");
        }
        return out;
    }

private:
    EVP_MAC_CTX* ctx_;
};

DigestMac& sha256_mac() {
    thread_local DigestMac mac("SHA256");
    return mac;
}

DigestMac& sha1_mac() {
    thread_local DigestMac mac("SHA1");
    return mac;
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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
    if (signature.size() % 2 != 0) return false;
    std::string decoded(signature.size() / 2, '\0');
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const int high = hex_value(signature[2 * i]);
        const int low = hex_value(signature[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        decoded[i] = static_cast<char>(high << 4 | low);
    }
    const Sha256 mac = sha256(key, parts);
    return constant_time_eq(decoded, std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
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
