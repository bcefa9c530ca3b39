/*
 * Authenticates one user kind for a request, either from a request guard's user or from the
 * session and a remember cookie. SessionGuard::of_request builds one shared State per request and
 * kind, reusing it through AuthCache when that is present. user() resolves the answer and stores
 * it in the mutex-guarded slot, which login and logout later overwrite. The session path checks
 * the stored user id against the current password-hash fingerprint and, when the session holds no
 * user, falls back to the remember cookie, signing that user into the session.
 * SessionGuardEntryBase offers the same checks to callers that hold only a request.
 */
#include <halvern/auth/session_guard.hpp>

#include <halvern/auth/auth_cache.hpp>
#include <halvern/auth/remember_token.hpp>
#include <halvern/cookie/builder.hpp>
#include <halvern/cookie/cookie.hpp>
#include <halvern/cookie/encrypt_cookies.hpp>
#include <halvern/cookie/header.hpp>
#include <halvern/crypt/constant_time.hpp>
#include <halvern/crypt/hmac.hpp>
#include <halvern/session/session.hpp>
#include <halvern/str/random.hpp>
#include <halvern/validation/invalid_input.hpp>

#include <fmt/format.h>

#include <mutex>
#include <utility>
#include <vector>

namespace halvern::auth::guard {

using remember_token::RememberToken;

namespace {

// The error of `validate`, `login` or `logout` on a request whose user came from a request guard.
error::Error needs_session(std::string_view operation, std::string_view user_type) {
    return error::Error::msg(fmt::format(
        "`Auth::{}` needs a session guard for `{}` and a session, but this request's user came from a request guard",
        operation, user_type));
}

// Returned when the session guard serves this kind but the request has no session and no request
// guard supplied a user.
error::Error no_request_guard_and_no_session() {
    return error::Error::msg(
        "can't authenticate the user: this route has no request guard and no session; add "
        "`Authenticate::via<G>()` to the route, or move it to the `web` group");
}

// Returned when the registry's session guard is absent or serves another user type, and no request
// guard supplied a user.
error::Error no_session_guard_for(std::string_view user_type) {
    return error::Error::msg(fmt::format(
        "no session guard logs in `{}`: `with_auth` registers the application's one session guard, as in "
        "`auth.session<User>()`, and a `RequestGuard` authenticates other user types",
        user_type));
}

// Wrong credentials in `attempt`: a validation failure on the "email" field.
error::Error credentials_rejected() {
    return validation::invalid_input::InvalidInput()
        .with("email", "These credentials do not match our records.")
        .into_error();
}

// A new 60-character remember token, or the random source's error.
Result<std::string> new_remember_token() {
    auto token = str::random::try_random(RememberToken::kLength);
    if (!token) return std::unexpected(error::Error::from_io_error(token.error()));
    return std::move(*token);
}

// The registry's session guard when it signs in users of `kind`.
const SessionGuardEntryBase* session_entry_for(const Registry& registry, const UserKind& kind) {
    // Null when the registry's session guard isn't a SessionGuardEntryBase or its kind's `type`
    // differs from the one asked for.
    const auto* entry = dynamic_cast<const SessionGuardEntryBase*>(registry.session_guard().get());
    if (entry == nullptr || entry->kind().type != kind.type) return nullptr;
    return entry;
}

}  // namespace

std::string fingerprint(std::string_view key, std::string_view password_hash) {
    return crypt::hmac::sha256_hex(key, {password_hash});
}

bool fingerprint_matches(std::span<const std::string> keys, std::string_view password_hash,
                         std::string_view fingerprint) {
    for (const std::string& key : keys) {
        if (crypt::constant_time_eq(guard::fingerprint(key, password_hash), fingerprint)) return true;
    }
    return false;
}

std::optional<Remembered> remembered_of(const Request& request) {
    const auto* encrypting = request.extensions().get<cookie::EncryptCookies>();
    if (encrypting == nullptr || !encrypting->encrypts(kRememberCookie)) return std::nullopt;
    std::optional<std::string> value = request.cookie(kRememberCookie);
    if (!value) return std::nullopt;
    auto read = json::from_json_text<Remembered>(*value);
    if (!read) return std::nullopt;
    return std::move(*read);
}

// Holds what the session path needs, captured once in build: the parsed remember cookie, the
// encrypter's keys (the first signs, all verify), the record provider, the session and the cookie
// queue. It stays unset when there is no session, which makes validate, login and logout fail.
struct SessionGuard::SessionPart {
    std::optional<Remembered> remembered;
    std::vector<std::string> keys;
    std::shared_ptr<const RecordProvider> provider;
    session::Session session;
    // Unset when the request has no QueuedCookies. In that case login can't set a remember cookie,
    // and forgetting one is skipped.
    std::optional<cookie::QueuedCookies> queued;
};

// Shared by every SessionGuard made over the same state. `mutex` guards `slot` and
// `remembered_token`, while `part` is written only in build.
struct SessionGuard::State {
    explicit State(UserKind kind) noexcept : kind(kind) {}

    UserKind kind;
    std::mutex mutex;
    // Unset: not resolved yet; set to none: resolved without a user.
    std::optional<std::optional<UserRecord>> slot;
    // The token this guard handed out or accepted during the request, so that
    // forget_remember_cookie also clears a cookie queued earlier in the same request.
    std::optional<std::string> remembered_token;
    std::optional<SessionPart> part;
};

// A cached state is reused, so its resolved user carries across calls. A freshly built guard is
// inserted and wraps whatever state insert returns. Without an AuthCache, every call builds a
// fresh state.
task::Task<Result<SessionGuard>> SessionGuard::of_request(const Request& request, UserKind kind) {
    const AuthCache* cache = request.extensions().get<AuthCache>();
    if (cache != nullptr) {
        if (auto found = cache->find(kind.type)) co_return SessionGuard(std::static_pointer_cast<State>(found));
    }
    auto built = co_await build(request, kind);
    if (!built || cache == nullptr) co_return built;
    co_return SessionGuard(std::static_pointer_cast<State>(cache->insert(kind.type, built->state_)));
}

task::Task<Result<SessionGuard>> SessionGuard::build(const Request& request, UserKind kind) {
    auto registry = co_await registry_of(request);
    if (!registry) co_return std::unexpected(std::move(registry).error());
    std::optional<UserRecord> guarded = kind.request_guard_user(request);
    const SessionGuardEntryBase* entry = session_entry_for(**registry, kind);
    const session::Session* session = request.extensions().get<session::Session>();
    auto state = std::make_shared<State>(kind);
    // A request guard's user is the answer from the start.
    if (guarded) state->slot = std::move(guarded);
    // There are three outcomes here. A request-guard user with no session part is served as is. A
    // matching session guard with no session is an error. No matching session guard at all is a
    // different error.
    if (entry == nullptr || session == nullptr) {
        if (state->slot) co_return SessionGuard(std::move(state));
        if (entry != nullptr) co_return std::unexpected(no_request_guard_and_no_session());
        co_return std::unexpected(no_session_guard_for(kind.name));
    }
    // Only the session path needs the encrypter, whose keys sign and check fingerprints. Its
    // failure ends build even when a request guard already gave a user.
    auto encrypter = request.encrypter();
    if (!encrypter) co_return std::unexpected(std::move(encrypter).error());
    std::optional<cookie::QueuedCookies> queued;
    if (const auto* found = request.extensions().get<cookie::QueuedCookies>()) queued = *found;
    std::span<const std::string> keys = encrypter->keys();
    state->part = SessionPart{remembered_of(request), std::vector<std::string>(keys.begin(), keys.end()),
                              entry->provider(), *session, std::move(queued)};
    co_return SessionGuard(std::move(state));
}

Result<const SessionGuard::SessionPart*> SessionGuard::require_part(std::string_view operation) const {
    if (!state_->part) return std::unexpected(needs_session(operation, state_->kind.name));
    return &*state_->part;
}

task::Task<Result<std::optional<UserRecord>>> SessionGuard::user() const {
    {
        // The lock covers only this check, so it isn't held across the co_await on resolve. Two
        // callers that both miss the slot may each resolve, and the later write wins.
        std::lock_guard lock(state_->mutex);
        if (state_->slot) co_return *state_->slot;
    }
    auto resolved = co_await resolve();
    if (!resolved) co_return std::unexpected(std::move(resolved).error());
    std::lock_guard lock(state_->mutex);
    // A no-user answer is cached too, so a signed-out request isn't looked up again.
    state_->slot = *resolved;
    co_return std::move(*resolved);
}

task::Task<Result<bool>> SessionGuard::check() const {
    auto user = co_await this->user();
    if (!user) co_return std::unexpected(std::move(user).error());
    co_return user->has_value();
}

task::Task<Result<std::optional<std::int64_t>>> SessionGuard::id() const {
    auto user = co_await this->user();
    if (!user) co_return std::unexpected(std::move(user).error());
    if (!*user) co_return std::optional<std::int64_t>();
    // Returns the record's key, or an empty optional when nobody is signed in.
    co_return std::optional<std::int64_t>((*user)->key);
}

Result<> SessionGuard::sign_into_session(const SessionPart& part, const UserRecord& user) const {
    // Regenerates the session before writing the user. It then stores the user's key with a
    // fingerprint signed by the first key; a user without a password hash is fingerprinted from
    // the empty string.
    session::Session session = part.session;
    if (auto regenerated = session.regenerate(); !regenerated) return regenerated;
    Stored stored{user.key, fingerprint(part.keys.front(), user.password_hash.value_or(""))};
    session.put(kSessionKey, stored);
    return {};
}

void SessionGuard::forget_remember_cookie() const {
    // Requires the session part. Both callers reach this point only after checking that it is set.
    const SessionPart& part = *state_->part;
    bool handed_out = false;
    {
        std::lock_guard lock(state_->mutex);
        handed_out = state_->remembered_token.has_value();
    }
    // The forget cookie is queued only when the request sent a remember cookie or this guard
    // issued one, and only if cookies can be queued.
    if ((part.remembered || handed_out) && part.queued) part.queued->queue(cookie::builder::forget(std::string(kRememberCookie)));
}

task::Task<Result<std::optional<UserRecord>>> SessionGuard::resolve() const {
    // A guard built from a request guard alone has no session to read.
    if (!state_->part) co_return std::optional<UserRecord>();
    const SessionPart& part = *state_->part;
    session::Session session = part.session;
    // A session entry takes precedence. When it is stale, the remember cookie is not tried; the
    // session is invalidated and the cookie forgotten.
    if (auto stored = session.get<Stored>(kSessionKey)) {
        auto finding = part.provider->find_by_id(stored->id);
        auto found = co_await std::move(finding);
        if (!found) co_return std::unexpected(std::move(found).error());
        if (*found && fingerprint_matches(part.keys, (*found)->password_hash.value_or(""), stored->fingerprint)) {
            co_return std::move(*found);
        }
        // A user gone, or a password changed since the sign-in: the session is signed out.
        if (auto invalidated = session.invalidate(); !invalidated) co_return std::unexpected(std::move(invalidated).error());
        forget_remember_cookie();
        co_return std::optional<UserRecord>();
    }
    if (!part.remembered) co_return std::optional<UserRecord>();
    const Remembered& remembered = *part.remembered;
    auto finding = part.provider->find_by_id(remembered.id);
    auto found = co_await std::move(finding);
    if (!found) co_return std::unexpected(std::move(found).error());
    bool accepted = false;
    if (*found) {
        const std::optional<std::string>& token = (*found)->remember_token;
        // Without a session entry, the remember cookie signs the user in only if the row's stored
        // remember token matches the cookie's token and the fingerprint matches the current
        // password hash.
        accepted = token && RememberToken(*token).matches(remembered.token) &&
                   fingerprint_matches(part.keys, (*found)->password_hash.value_or(""), remembered.fingerprint);
    }
    if (!accepted) {
        forget_remember_cookie();
        co_return std::optional<UserRecord>();
    }
    // The accepted user is written into the session so later requests take the session path. The
    // token is recorded so that a logout in this request also forgets the cookie.
    if (auto signed_in = sign_into_session(part, **found); !signed_in) co_return std::unexpected(std::move(signed_in).error());
    {
        std::lock_guard lock(state_->mutex);
        state_->remembered_token = remembered.token;
    }
    co_return std::move(*found);
}

task::Task<Result<std::optional<UserRecord>>> SessionGuard::validate(std::string identifier,
                                                                    hash::Password password) const {
    // The session part is needed for its provider, even though validate writes nothing to the
    // session.
    auto part = require_part("validate");
    if (!part) co_return std::unexpected(std::move(part).error());
    auto finding = (*part)->provider->find_by_credentials(std::move(identifier));
    auto found = co_await std::move(finding);
    if (!found) co_return std::unexpected(std::move(found).error());
    std::optional<hash::PasswordHash> stored;
    if (*found) {
        if ((*found)->password_hash) stored = hash::PasswordHash(*(*found)->password_hash);
    }
    // An unknown user costs one bcrypt check too, so the answer doesn't tell which e-mails exist.
    auto verifying = hash::verify(password.as_str(), stored);
    bool matches = co_await std::move(verifying);
    if (!*found || !matches) co_return std::optional<UserRecord>();
    // An outdated hash is replaced while the plain password is at hand, except for passwords
    // longer than kMaxPasswordBytes. The saved row is then read back by key, and that read's
    // result, possibly empty, is what gets returned.
    if (hash::needs_rehash(stored->as_str()) && password.as_str().size() <= hash::kMaxPasswordBytes) {
        auto hashing = hash::make(password.as_str());
        auto rehashed = co_await std::move(hashing);
        if (!rehashed) co_return std::unexpected(std::move(rehashed).error());
        auto saving = (*part)->provider->save_password_hash(**found, std::move(*rehashed));
        auto saved = co_await std::move(saving);
        if (!saved) co_return std::unexpected(std::move(saved).error());
        auto reloading = (*part)->provider->find_by_id((*found)->key);
        co_return co_await std::move(reloading);
    }
    co_return std::move(*found);
}

task::Task<Result<UserRecord>> SessionGuard::attempt(std::string identifier, hash::Password password,
                                                     bool remember) const {
    auto validating = validate(std::move(identifier), std::move(password));
    auto user = co_await std::move(validating);
    if (!user) co_return std::unexpected(std::move(user).error());
    // A wrong identifier and a wrong password produce the same validation error on `email`.
    if (!*user) co_return std::unexpected(credentials_rejected());
    // login takes the record by value and stores its own copy in the slot. attempt returns that
    // stored record, not the one validate produced.
    auto logging_in = login(std::move(**user), remember);
    auto logged_in = co_await std::move(logging_in);
    if (!logged_in) co_return std::unexpected(std::move(logged_in).error());
    // The user as signed in, with the remember token `login` may have given it.
    std::lock_guard lock(state_->mutex);
    co_return **state_->slot;
}

task::Task<Result<>> SessionGuard::login(UserRecord user, bool remember) const {
    auto part = require_part("login");
    if (!part) co_return std::unexpected(std::move(part).error());
    // The session is written first. If a later step fails, the error is returned before the slot
    // is updated.
    if (auto signed_in = sign_into_session(**part, user); !signed_in) co_return signed_in;
    if (remember) {
        if (!(*part)->queued) {
            co_return std::unexpected(
                error::Error::msg("remember cookies need the EncryptCookies middleware, as in the `web` group"));
        }
        // The user's row keeps only the token's digest, which can't give a token back: each
        // remembered sign-in stores a new token, and remember cookies handed out before stop working.
        auto made = new_remember_token();
        if (!made) co_return std::unexpected(std::move(made).error());
        std::string token = std::move(*made);
        auto storing = (*part)->provider->store_remember_token(user, RememberToken::digest_of(token).as_str());
        auto stored = co_await std::move(storing);
        if (!stored) co_return std::unexpected(std::move(stored).error());
        // The provider's returned record replaces the argument, so the slot ends up holding the
        // row with its new token digest.
        user = std::move(*stored);
        // The cookie carries the user key, the plain token and a fingerprint, which is exactly
        // what resolve checks on a later request.
        Remembered payload{user.key, token, fingerprint((*part)->keys.front(), user.password_hash.value_or(""))};
        auto text = json::to_json_text(payload);
        if (!text) co_return std::unexpected(error::Error::make(std::move(text).error()));
        (*part)->queued->queue(cookie::builder::forever(cookie::builder::build(std::string(kRememberCookie), *text)));
        std::lock_guard lock(state_->mutex);
        state_->remembered_token = token;
    }
    std::lock_guard lock(state_->mutex);
    state_->slot = std::optional<UserRecord>(std::move(user));
    co_return Result<>{};
}

task::Task<Result<>> SessionGuard::logout() const {
    auto part = require_part("logout");
    if (!part) co_return std::unexpected(std::move(part).error());
    auto user = co_await this->user();
    if (!user) co_return std::unexpected(std::move(user).error());
    if (*user) {
        // A new token makes every remember cookie of the user worthless.
        auto made = new_remember_token();
        if (!made) co_return std::unexpected(std::move(made).error());
        auto storing = (*part)->provider->store_remember_token(**user, RememberToken::digest_of(*made).as_str());
        auto stored = co_await std::move(storing);
        if (!stored) co_return std::unexpected(std::move(stored).error());
    }
    // Called before remembered_token is reset, so a token issued earlier in this request still
    // counts as handed out and its cookie is forgotten.
    forget_remember_cookie();
    session::Session session = (*part)->session;
    // If invalidation fails, the method returns early and leaves the slot and remembered token as
    // they were.
    if (auto invalidated = session.invalidate(); !invalidated) co_return invalidated;
    std::lock_guard lock(state_->mutex);
    state_->slot = std::optional<UserRecord>();
    state_->remembered_token.reset();
    co_return Result<>{};
}

task::Task<Result<bool>> SessionGuard::verify_password(std::string password) const {
    auto user = co_await this->user();
    if (!user) co_return std::unexpected(std::move(user).error());
    // No user, or a user without a password hash, fails the check rather than erroring.
    if (!*user || !(*user)->password_hash) co_return false;
    auto verifying = hash::verify(std::move(password), hash::PasswordHash(*(*user)->password_hash));
    co_return co_await std::move(verifying);
}

task::Task<Result<bool>> SessionGuardEntryBase::check(const Request& request) const {
    // Each entry call goes through of_request, so with an AuthCache these calls share one state
    // per request.
    auto guard = co_await SessionGuard::of_request(request, kind_);
    if (!guard) co_return std::unexpected(std::move(guard).error());
    co_return co_await guard->check();
}

task::Task<Result<std::optional<json::Value>>> SessionGuardEntryBase::id(const Request& request) const {
    auto guard = co_await SessionGuard::of_request(request, kind_);
    if (!guard) co_return std::unexpected(std::move(guard).error());
    auto id = co_await guard->id();
    if (!id) co_return std::unexpected(std::move(id).error());
    if (!*id) co_return std::optional<json::Value>();
    co_return std::optional<json::Value>(json::Value(**id));
}

task::Task<Result<bool>> SessionGuardEntryBase::verify_password(const Request& request, std::string password) const {
    auto guard = co_await SessionGuard::of_request(request, kind_);
    if (!guard) co_return std::unexpected(std::move(guard).error());
    auto verifying = guard->verify_password(std::move(password));
    co_return co_await std::move(verifying);
}

task::Task<Result<std::optional<bool>>> SessionGuardEntryBase::with_user(
    const Request& request, std::function<bool(const void*)> predicate) const {
    auto guard = co_await SessionGuard::of_request(request, kind_);
    if (!guard) co_return std::unexpected(std::move(guard).error());
    auto user = co_await guard->user();
    if (!user) co_return std::unexpected(std::move(user).error());
    if (!*user) co_return std::optional<bool>();
    // An empty result means no user. A missing predicate counts as passing; a present one receives
    // a type-erased pointer to the user object.
    co_return std::optional<bool>(predicate ? predicate((*user)->user.get()) : true);
}

}  // namespace halvern::auth::guard
