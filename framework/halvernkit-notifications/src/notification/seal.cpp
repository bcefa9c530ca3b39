/*
 * Encrypts a notification's plaintext with the current context's encrypter. If there is no
 * encrypter, its error passes through as is; an encryption failure is wrapped with the caller's
 * source location.
 */
#include <halvern/notification/seal.hpp>

#include <halvern/context/context.hpp>
#include <halvern/crypt/encrypter.hpp>

namespace halvern::notification::detail {

Result<std::string> encrypt_in_context(std::string_view plaintext, std::source_location location) {
    const context::Context context = context::Context::expect_current("halvern::notification::seal()", location);
    auto encrypter = context.encrypter(location);
    if (!encrypter) return std::unexpected(std::move(encrypter).error());
    auto sealed = encrypter->encrypt_string(plaintext);
    if (!sealed) return std::unexpected(error::Error::make(std::move(sealed).error(), location));
    return std::move(*sealed);
}

}  // namespace halvern::notification::detail
