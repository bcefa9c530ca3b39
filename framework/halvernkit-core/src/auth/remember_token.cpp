/*
 * Stores a remember token as the hex text of its SHA-256 digest and compares digests in constant
 * time: `digest_of` hashes a raw token once, and `matches` hashes the offered token the same way
 * before comparing it with the stored text.
 */
#include <halvern/auth/remember_token.hpp>

#include <halvern/crypt/constant_time.hpp>
#include <halvern/crypt/hmac.hpp>
#include <halvern/panic.hpp>

#include <openssl/evp.h>

#include <array>
#include <cstdint>

namespace halvern::auth::remember_token {

RememberToken RememberToken::digest_of(std::string_view token) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    // A failed digest panics instead of going on with the zero-filled array as if it were a hash.
    if (EVP_Digest(token.data(), token.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        halvern::panic("SHA-256 isn't available from the cryptographic library");
    }
    return RememberToken(crypt::hmac::to_hex(digest));
}

bool RememberToken::matches(std::string_view token) const {
    return crypt::constant_time_eq(text_, digest_of(token).text_);
}

bool operator==(const RememberToken& a, const RememberToken& b) noexcept {
    return crypt::constant_time_eq(a.text_, b.text_);
}

}  // namespace halvern::auth::remember_token
