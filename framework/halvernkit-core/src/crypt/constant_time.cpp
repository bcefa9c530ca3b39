/*
 * Compares equal-length texts with CRYPTO_memcmp, whose time doesn't depend on where bytes differ;
 * other lengths are unequal.
 */
#include <halvern/crypt/constant_time.hpp>

#include <openssl/crypto.h>

namespace halvern::crypt {

bool constant_time_eq(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace halvern::crypt
