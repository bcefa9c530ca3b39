/*
 * Fills a buffer from the OpenSSL generator and turns a failure into text.
 */
#include "crypt/random.hpp"

#include <halvern/panic.hpp>

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

namespace halvern::crypt::detail {

bool random_bytes(std::span<std::uint8_t> out, std::string& failure) {
    // RAND_bytes takes its length as an int.
    if (out.size() > static_cast<std::size_t>(INT_MAX)) halvern::panic("too many random bytes asked for at once");
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) return true;
    const unsigned long code = ERR_get_error();
    // Clearing keeps leftover entries from reaching a later, unrelated caller; an empty queue
    // gives code 0 and the fixed text.
    ERR_clear_error();
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    failure = code != 0 ? text : "no random source";
    return false;
}

}  // namespace halvern::crypt::detail
