#pragma once

#include <halvern/auth/auth_cache.hpp>
#include <halvern/auth/middleware.hpp>
#include <halvern/auth/registry.hpp>
#include <halvern/auth/user_provider.hpp>
#include <halvern/cookie/builder.hpp>
#include <halvern/cookie/cookie.hpp>
#include <halvern/cookie/encrypt_cookies.hpp>
#include <halvern/http/request.hpp>
#include <halvern/json/record.hpp>
#include <halvern/model/route.hpp>
#include <halvern/routing/current_route.hpp>
#include <halvern/routing/handler.hpp>
#include <halvern/session/session.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

// The session guard: signs users of type U in and out, keeps their key and a fingerprint of their
// password hash in the session, hands out the remember cookie, and resolves the signed-in user
// at most once per request.
namespace halvern::auth::guard {

/// The session's record of the signed-in user, under "_auth.web".
struct Stored {
    std::int64_t id = 0;
    std::string fingerprint;

    static constexpr std::string_view json_name = "Stored";
    static constexpr auto json_fields() {
        return std::tuple{json::field("id", &Stored::id), json::field("fingerprint", &Stored::fingerprint)};
    }
};

/// The remember cookie's payload.
struct Remembered {
    std::int64_t id = 0;
    std::string token;
    std::string fingerprint;

    static constexpr std::string_view json_name = "Remembered";
    static constexpr auto json_fields() {
        return std::tuple{json::field("id", &Remembered::id), json::field("token", &Remembered::token),
                          json::field("fingerprint", &Remembered::fingerprint)};
    }
};

inline constexpr std::string_view kRememberCookie = "remember_web";
inline constexpr std::string_view kSessionKey = "_auth.web";

/// The fingerprint of a password hash under `key`: lowercase hex HMAC-SHA256.
[[nodiscard]] std::string fingerprint(std::string_view key, std::string_view password_hash);
/// Whether `fingerprint` is the hash's under one of `keys` (constant-time comparisons).
[[nodiscard]] bool fingerprint_matches(std::span<const std::string> keys, std::string_view password_hash,
                                       std::string_view fingerprint);
/// The remember cookie's payload of a request whose cookie encryption covers it, or none.
[[nodiscard]] std::optional<Remembered> remembered_of(const Request& request);
/// The error of `validate`, `login` or `logout` on a request whose user came from a request guard.
[[nodiscard]] error::Error needs_session(std::string_view operation, std::string_view user_type);
/// "can't authenticate the user: this route has no request guard and no session; ...".
[[nodiscard]] error::Error no_request_guard_and_no_session();
/// "no session guard logs in `{}`: ...".
[[nodiscard]] error::Error no_session_guard_for(std::string_view user_type);
/// Wrong credentials in `attempt`: a validation failure on the "email" field.
[[nodiscard]] error::Error credentials_rejected();
/// A new 60-character remember token, or the random source's error.
[[nodiscard]] Result<std::string> new_remember_token();

template <AuthUser U>
class SessionGuardEntry;

/// The request's guard for user type U: a shared handle on the request's authentication state.
template <AuthUser U>
class Auth {
public:
    /// The handler argument: the request's handle, built on first use and kept in the request's
    /// `AuthCache`.
    [[nodiscard]] static task::Task<Result<Auth>> from_head(const Request& request);

    /// The signed-in user, resolved once per request from the session or the remember cookie.
    [[nodiscard]] task::Task<Result<std::optional<U>>> user() const;
    [[nodiscard]] task::Task<Result<bool>> check() const;
    [[nodiscard]] task::Task<Result<std::optional<std::int64_t>>> id() const;
    /// The user whose identifier and password these are (rehashing an out-of-date hash); signs
    /// nobody in.
    [[nodiscard]] task::Task<Result<std::optional<U>>> validate(std::string identifier, hash::Password password) const;
    /// `validate`, then `login`; wrong credentials fail with the validation error on "email".
    [[nodiscard]] task::Task<Result<U>> attempt(std::string identifier, hash::Password password, bool remember) const;
    [[nodiscard]] task::Task<Result<>> login(U user, bool remember) const;
    [[nodiscard]] task::Task<Result<>> logout() const;
    [[nodiscard]] task::Task<Result<bool>> verify_password(std::string password) const;

private:
    struct SessionPart {
        std::optional<Remembered> remembered;
        std::vector<std::string> keys;
        std::shared_ptr<const UserProvider<U>> provider;
        session::Session session;
        std::optional<cookie::QueuedCookies> queued;
    };
    struct State {
        std::mutex mutex;
        // Unset: not resolved yet; set to none: resolved without a user.
        std::optional<std::optional<U>> slot;
        std::optional<std::string> remembered_token;
        std::optional<SessionPart> part;
    };

    explicit Auth(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    static task::Task<Result<Auth>> build(const Request& request);
    Result<const SessionPart*> require_part(std::string_view operation) const;
    task::Task<Result<std::optional<U>>> resolve() const;
    Result<> sign_into_session(const SessionPart& part, const U& user) const;
    void forget_remember_cookie() const;

    std::shared_ptr<State> state_;
};

/// The registry's session guard for U.
template <AuthUser U>
class SessionGuardEntry final : public Guard {
public:
    /// `capability`: U's `MustVerifyEmail` entry of the user-capability registry, if any.
    explicit SessionGuardEntry(const UserCapability* capability = user_capability(typeid(U))) noexcept
        : capability_(capability) {}

    std::type_index type() const noexcept override { return typeid(SessionGuardEntry); }
    std::string_view user_type_name() const noexcept override { return halvern::type_name<U>(); }
    bool must_verify_email() const noexcept override { return capability_ != nullptr; }
    std::string_view key_column() const noexcept override { return U::info().key.name; }

    task::Task<Result<bool>> check(const Request& request) const override {
        auto auth = co_await Auth<U>::from_head(request);
        if (!auth) co_return std::unexpected(std::move(auth).error());
        co_return co_await auth->check();
    }
    task::Task<Result<std::optional<json::Value>>> id(const Request& request) const override {
        auto auth = co_await Auth<U>::from_head(request);
        if (!auth) co_return std::unexpected(std::move(auth).error());
        auto id = co_await auth->id();
        if (!id) co_return std::unexpected(std::move(id).error());
        if (!*id) co_return std::optional<json::Value>();
        co_return std::optional<json::Value>(json::Value(**id));
    }
    task::Task<Result<bool>> verify_password(const Request& request, std::string password) const override {
        auto auth = co_await Auth<U>::from_head(request);
        if (!auth) co_return std::unexpected(std::move(auth).error());
        auto verifying = auth->verify_password(std::move(password));
        co_return co_await std::move(verifying);
    }
    task::Task<Result<std::optional<bool>>> with_user(const Request& request,
                                                      std::function<bool(const void*)> predicate) const override {
        auto auth = co_await Auth<U>::from_head(request);
        if (!auth) co_return std::unexpected(std::move(auth).error());
        auto user = co_await auth->user();
        if (!user) co_return std::unexpected(std::move(user).error());
        if (!*user) co_return std::optional<bool>();
        co_return std::optional<bool>(predicate ? predicate(&**user) : true);
    }

    /// The provider for one request.
    [[nodiscard]] std::shared_ptr<const UserProvider<U>> provider() const {
        return std::make_shared<const ModelUserProvider<U>>();
    }

private:
    const UserCapability* capability_;
};

/// The registry's session guard when it is U's.
template <AuthUser U>
[[nodiscard]] const SessionGuardEntry<U>* session_guard(const Registry& registry) {
    const std::shared_ptr<const Guard>& guard = registry.session_guard();
    if (!guard || guard->type() != typeid(SessionGuardEntry<U>)) return nullptr;
    return static_cast<const SessionGuardEntry<U>*>(guard.get());
}

template <AuthUser U>
task::Task<Result<Auth<U>>> Auth<U>::from_head(const Request& request) {
    const AuthCache* cache = request.extensions().get<AuthCache>();
    if (cache != nullptr) {
        if (auto found = cache->find(typeid(Auth<U>))) co_return Auth(std::static_pointer_cast<State>(found));
    }
    auto built = co_await build(request);
    if (!built || cache == nullptr) co_return built;
    co_return Auth(std::static_pointer_cast<State>(cache->insert(typeid(Auth<U>), built->state_)));
}

template <AuthUser U>
task::Task<Result<Auth<U>>> Auth<U>::build(const Request& request) {
    auto registry = co_await registry_of(request);
    if (!registry) co_return std::unexpected(std::move(registry).error());
    const auto* guarded = request.extensions().get<middleware::RequestGuardUser<U>>();
    const SessionGuardEntry<U>* entry = session_guard<U>(**registry);
    const session::Session* session = request.extensions().get<session::Session>();
    auto state = std::make_shared<State>();
    // A request guard's user is the answer from the start.
    if (guarded != nullptr) state->slot = std::optional<U>(guarded->user);
    if (entry == nullptr || session == nullptr) {
        if (guarded != nullptr) co_return Auth(std::move(state));
        if (entry != nullptr) co_return std::unexpected(no_request_guard_and_no_session());
        co_return std::unexpected(no_session_guard_for(halvern::type_name<U>()));
    }
    auto encrypter = request.encrypter();
    if (!encrypter) co_return std::unexpected(std::move(encrypter).error());
    std::optional<cookie::QueuedCookies> queued;
    if (const auto* found = request.extensions().get<cookie::QueuedCookies>()) queued = *found;
    std::span<const std::string> keys = encrypter->keys();
    state->part = SessionPart{remembered_of(request), std::vector<std::string>(keys.begin(), keys.end()),
                              entry->provider(), *session, std::move(queued)};
    co_return Auth(std::move(state));
}

template <AuthUser U>
Result<const typename Auth<U>::SessionPart*> Auth<U>::require_part(std::string_view operation) const {
    if (!state_->part) return std::unexpected(needs_session(operation, halvern::type_name<U>()));
    return &*state_->part;
}

template <AuthUser U>
task::Task<Result<std::optional<U>>> Auth<U>::user() const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->slot) co_return *state_->slot;
    }
    auto resolved = co_await resolve();
    if (!resolved) co_return std::unexpected(std::move(resolved).error());
    std::lock_guard lock(state_->mutex);
    state_->slot = *resolved;
    co_return std::move(*resolved);
}

template <AuthUser U>
task::Task<Result<bool>> Auth<U>::check() const {
    auto user = co_await this->user();
    if (!user) co_return std::unexpected(std::move(user).error());
    co_return user->has_value();
}

template <AuthUser U>
task::Task<Result<std::optional<std::int64_t>>> Auth<U>::id() const {
    auto user = co_await this->user();
    if (!user) co_return std::unexpected(std::move(user).error());
    if (!*user) co_return std::optional<std::int64_t>();
    co_return std::optional<std::int64_t>((*user)->auth_id());
}

template <AuthUser U>
Result<> Auth<U>::sign_into_session(const SessionPart& part, const U& user) const {
    session::Session session = part.session;
    if (auto regenerated = session.regenerate(); !regenerated) return regenerated;
    Stored stored{user.auth_id(), fingerprint(part.keys.front(), user.auth_password().value_or(""))};
    session.put(kSessionKey, stored);
    return {};
}

template <AuthUser U>
void Auth<U>::forget_remember_cookie() const {
    const SessionPart& part = *state_->part;
    bool handed_out = false;
    {
        std::lock_guard lock(state_->mutex);
        handed_out = state_->remembered_token.has_value();
    }
    if ((part.remembered || handed_out) && part.queued) part.queued->queue(cookie::builder::forget(std::string(kRememberCookie)));
}

template <AuthUser U>
task::Task<Result<std::optional<U>>> Auth<U>::resolve() const {
    if (!state_->part) co_return std::optional<U>();
    const SessionPart& part = *state_->part;
    session::Session session = part.session;
    if (auto stored = session.get<Stored>(kSessionKey)) {
        auto finding = part.provider->find_by_id(stored->id);
        auto found = co_await std::move(finding);
        if (!found) co_return std::unexpected(std::move(found).error());
        if (*found && fingerprint_matches(part.keys, (*found)->auth_password().value_or(""), stored->fingerprint)) {
            co_return std::move(*found);
        }
        // A user gone, or a password changed since the sign-in: the session is signed out.
        if (auto invalidated = session.invalidate(); !invalidated) co_return std::unexpected(std::move(invalidated).error());
        forget_remember_cookie();
        co_return std::optional<U>();
    }
    if (!part.remembered) co_return std::optional<U>();
    const Remembered& remembered = *part.remembered;
    auto finding = part.provider->find_by_id(remembered.id);
    auto found = co_await std::move(finding);
    if (!found) co_return std::unexpected(std::move(found).error());
    bool accepted = false;
    if (*found) {
        std::optional<std::string> token = (*found)->auth_remember_token();
        accepted = token && remember_token::RememberToken(*token).matches(remembered.token) &&
                   fingerprint_matches(part.keys, (*found)->auth_password().value_or(""), remembered.fingerprint);
    }
    if (!accepted) {
        forget_remember_cookie();
        co_return std::optional<U>();
    }
    if (auto signed_in = sign_into_session(part, **found); !signed_in) co_return std::unexpected(std::move(signed_in).error());
    {
        std::lock_guard lock(state_->mutex);
        state_->remembered_token = remembered.token;
    }
    co_return std::move(*found);
}

template <AuthUser U>
task::Task<Result<std::optional<U>>> Auth<U>::validate(std::string identifier, hash::Password password) const {
    auto part = require_part("validate");
    if (!part) co_return std::unexpected(std::move(part).error());
    auto finding = (*part)->provider->find_by_credentials(std::move(identifier));
    auto found = co_await std::move(finding);
    if (!found) co_return std::unexpected(std::move(found).error());
    std::optional<hash::PasswordHash> stored;
    if (*found) {
        if (auto text = (*found)->auth_password()) stored = hash::PasswordHash(*text);
    }
    // An unknown user costs one bcrypt check too, so the answer doesn't tell which e-mails exist.
    auto verifying = hash::verify(password.as_str(), stored);
    bool matches = co_await std::move(verifying);
    if (!*found || !matches) co_return std::optional<U>();
    if (hash::needs_rehash(stored->as_str()) && password.as_str().size() <= hash::kMaxPasswordBytes) {
        auto hashing = hash::make(password.as_str());
        auto rehashed = co_await std::move(hashing);
        if (!rehashed) co_return std::unexpected(std::move(rehashed).error());
        auto saving = (*part)->provider->save_password_hash(**found, std::move(*rehashed));
        auto saved = co_await std::move(saving);
        if (!saved) co_return std::unexpected(std::move(saved).error());
        auto reloading = (*part)->provider->find_by_id((*found)->auth_id());
        co_return co_await std::move(reloading);
    }
    co_return std::move(*found);
}

template <AuthUser U>
task::Task<Result<U>> Auth<U>::attempt(std::string identifier, hash::Password password, bool remember) const {
    auto validating = validate(std::move(identifier), std::move(password));
    auto user = co_await std::move(validating);
    if (!user) co_return std::unexpected(std::move(user).error());
    if (!*user) co_return std::unexpected(credentials_rejected());
    auto logging_in = login(std::move(**user), remember);
    auto logged_in = co_await std::move(logging_in);
    if (!logged_in) co_return std::unexpected(std::move(logged_in).error());
    // The user as signed in, with the remember token `login` may have given it.
    std::lock_guard lock(state_->mutex);
    co_return **state_->slot;
}

template <AuthUser U>
task::Task<Result<>> Auth<U>::login(U user, bool remember) const {
    auto part = require_part("login");
    if (!part) co_return std::unexpected(std::move(part).error());
    if (auto signed_in = sign_into_session(**part, user); !signed_in) co_return signed_in;
    if (remember) {
        std::string token = user.auth_remember_token().value_or("");
        if (token.empty()) {
            auto made = new_remember_token();
            if (!made) co_return std::unexpected(std::move(made).error());
            token = std::move(*made);
            auto storing = (*part)->provider->store_remember_token(user, token);
            auto stored = co_await std::move(storing);
            if (!stored) co_return stored;
            user.set_remember_token(remember_token::RememberToken(token));
        }
        if (!(*part)->queued) {
            co_return std::unexpected(
                error::Error::msg("remember cookies need the EncryptCookies middleware, as in the `web` group"));
        }
        Remembered payload{user.auth_id(), token, fingerprint((*part)->keys.front(), user.auth_password().value_or(""))};
        auto text = json::to_json_text(payload);
        if (!text) co_return std::unexpected(error::Error::make(std::move(text).error()));
        (*part)->queued->queue(cookie::builder::forever(cookie::builder::build(std::string(kRememberCookie), *text)));
        std::lock_guard lock(state_->mutex);
        state_->remembered_token = token;
    }
    std::lock_guard lock(state_->mutex);
    state_->slot = std::optional<U>(std::move(user));
    co_return Result<>{};
}

template <AuthUser U>
task::Task<Result<>> Auth<U>::logout() const {
    auto part = require_part("logout");
    if (!part) co_return std::unexpected(std::move(part).error());
    auto user = co_await this->user();
    if (!user) co_return std::unexpected(std::move(user).error());
    if (*user) {
        // A new token makes every remember cookie of the user worthless.
        auto made = new_remember_token();
        if (!made) co_return std::unexpected(std::move(made).error());
        auto storing = (*part)->provider->store_remember_token(**user, std::move(*made));
        auto stored = co_await std::move(storing);
        if (!stored) co_return stored;
    }
    forget_remember_cookie();
    session::Session session = (*part)->session;
    if (auto invalidated = session.invalidate(); !invalidated) co_return invalidated;
    std::lock_guard lock(state_->mutex);
    state_->slot = std::optional<U>();
    state_->remembered_token.reset();
    co_return Result<>{};
}

template <AuthUser U>
task::Task<Result<bool>> Auth<U>::verify_password(std::string password) const {
    auto user = co_await this->user();
    if (!user) co_return std::unexpected(std::move(user).error());
    if (!*user) co_return false;
    std::optional<std::string> stored = (*user)->auth_password();
    if (!stored) co_return false;
    auto verifying = hash::verify(std::move(password), hash::PasswordHash(*stored));
    co_return co_await std::move(verifying);
}

}  // namespace halvern::auth::guard

namespace halvern::auth::request {

/// The signed-in user of the request, for code that knows the user type.
template <AuthUser U>
task::Task<Result<std::optional<U>>> user(const Request& request) {
    auto auth = co_await guard::Auth<U>::from_head(request);
    if (!auth) co_return std::unexpected(std::move(auth).error());
    co_return co_await auth->user();
}

}  // namespace halvern::auth::request

namespace halvern::auth {

template <class U>
void AuthConfig::session() {
    if (auto problem = registry_->register_session_guard(std::make_shared<const guard::SessionGuardEntry<U>>())) {
        problems_.push_back(std::move(*problem));
    }
}

}  // namespace halvern::auth

namespace halvern::auth {

/// What a request guard answers for `user`: the user with its password hash, key and type name.
template <AuthUser U>
[[nodiscard]] middleware::Authenticated<U> authenticated(U user) {
    RequestGuardIdentity identity{user.auth_password(), json::Value(user.auth_id()), std::string(halvern::type_name<U>())};
    return middleware::Authenticated<U>{std::move(user), std::move(identity)};
}

}  // namespace halvern::auth

// A handler argument of a user type is the model bound from the route parameter named after it
// when the route has one ("/users/{user}"), and otherwise the signed-in user: a guest is refused
// with 401.
template <::halvern::auth::AuthUser U>
struct halvern::routing::handler::HeadExtraction<U> {
    static ::halvern::task::Task<::halvern::Result<U>> from_head(const ::halvern::http::request::Request& request) {
        std::string name(U::info().morph_name);
        if (const auto* route = request.extensions().get<::halvern::routing::table::CurrentRoute>()) {
            for (const auto& [parameter, value] : route->parameters()) {
                if (parameter != name) continue;
                auto binding = ::halvern::routing::model::bind<U>(request, std::move(name));
                co_return co_await std::move(binding);
            }
        }
        auto resolving = ::halvern::auth::request::user<U>(request);
        auto user = co_await std::move(resolving);
        if (!user) co_return std::unexpected(std::move(user).error());
        if (!*user) co_return std::unexpected(::halvern::error::Error::from_status(401));
        co_return std::move(**user);
    }
};
