/*
 * Decrypts a payload with the encrypter of the current context. A failure to get that encrypter,
 * or a failed decryption, comes back as an error carrying the caller's source location.
 */
#include <halvern/crypt/decrypt.hpp>

#include <halvern/context/context.hpp>
#include <halvern/crypt/encrypter.hpp>

namespace halvern::crypt::detail {

Result<std::string> decrypt_in_context(std::string_view payload, std::source_location location) {
    const context::Context context = context::Context::expect_current("halvern::crypt::decrypt()", location);
    auto encrypter = context.encrypter(location);
    if (!encrypter) return std::unexpected(std::move(encrypter).error());
    auto plaintext = encrypter->decrypt(payload);
    // The bare DecryptError from the encrypter becomes an error at the caller's location; an error
    // from fetching the encrypter passes on unchanged.
    if (!plaintext) return std::unexpected(error::Error::make(plaintext.error(), location));
    return std::string(plaintext->begin(), plaintext->end());
}

error::Error decrypt_failed(std::source_location location) { return error::Error::make(DecryptError::failed, location); }

}  // namespace halvern::crypt::detail
