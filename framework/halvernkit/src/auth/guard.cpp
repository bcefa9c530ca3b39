/*
 * Supplies helpers for the session guard: password-hash fingerprints keyed by the encrypter's
 * keys, the parsed remember cookie, the guard's error messages and fresh remember tokens. A
 * fingerprint ties a stored sign-in to the password hash it was made from, so a changed hash stops
 * matching.
 */
#include <halvern/auth/guard.hpp>

#include <halvern/cookie/header.hpp>
#include <halvern/crypt/constant_time.hpp>
#include <halvern/crypt/hmac.hpp>
#include <halvern/str/random.hpp>
#include <halvern/validation/invalid_input.hpp>

namespace halvern::auth::guard {

std::string fingerprint(std::string_view key, std::string_view password_hash) {
    // Hex-encoded HMAC-SHA256 of the password hash. Any change to the hash, or to the key, gives a
    // different fingerprint.
    return crypt::hmac::sha256_hex(key, {password_hash});
}

bool fingerprint_matches(std::span<const std::string> keys, std::string_view password_hash,
                         std::string_view fingerprint) {
    // Each key is tried in turn, so a value signed with any key still in the list is accepted. An
    // empty list accepts nothing.
    for (const std::string& key : keys) {
        if (crypt::constant_time_eq(guard::fingerprint(key, password_hash), fingerprint)) return true;
    }
    return false;
}

std::optional<Remembered> remembered_of(const Request& request) {
    const auto* encrypting = request.extensions().get<cookie::EncryptCookies>();
    // The cookie is read only when EncryptCookies is installed and covers it. Otherwise the
    // request counts as having no remember cookie.
    if (encrypting == nullptr || !encrypting->encrypts(kRememberCookie)) return std::nullopt;
    std::optional<std::string> value = request.cookie(kRememberCookie);
    if (!value) return std::nullopt;
    auto read = json::from_json_text<Remembered>(*value);
    // Malformed JSON counts as no cookie, not as an error.
    if (!read) return std::nullopt;
    return std::move(*read);
}

error::Error needs_session(std::string_view operation, std::string_view user_type) {
    return error::Error::msg(fmt::format(
        "`Auth::{}` needs a session guard for `{}` and a session, but this request's user came from a request guard",
        operation, user_type));
}

error::Error no_request_guard_and_no_session() {
    return error::Error::msg(
        "can't authenticate the user: this route has no request guard and no session; add "
        "`Authenticate::via<G>()` to the route, or move it to the `web` group");
}

error::Error no_session_guard_for(std::string_view user_type) {
    return error::Error::msg(fmt::format(
        "no session guard logs in `{}`: `with_auth` registers the application's one session guard, as in "
        "`auth.session<User>()`, and a `RequestGuard` authenticates other user types",
        user_type));
}

error::Error credentials_rejected() {
    return validation::invalid_input::InvalidInput()
        .with("email", "These credentials do not match our records.")
        .into_error();
}

Result<std::string> new_remember_token() {
    auto token = str::random::try_random(remember_token::RememberToken::kLength);
    // A failing random source becomes an I/O error, and no token is returned.
    if (!token) return std::unexpected(error::Error::from_io_error(token.error()));
    return std::move(*token);
}

}  // namespace halvern::auth::guard
