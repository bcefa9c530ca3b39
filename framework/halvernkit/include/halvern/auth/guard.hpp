#pragma once

#include <halvern/auth/registry.hpp>
#include <halvern/auth/request_guard_user.hpp>
#include <halvern/auth/session_guard.hpp>
#include <halvern/auth/user_argument.hpp>
#include <halvern/auth/user_provider.hpp>
#include <halvern/http/request.hpp>

#include <memory>
#include <optional>
#include <string>
#include <typeindex>

// The session guard for users of type U: `Auth<U>`, the typed face of the request's
// `SessionGuard`, and the registry entry that signs users of U in through their model provider.
namespace halvern::auth::guard {

/// The request's guard for user type U: a shared handle on the request's authentication state.
template <AuthUser U>
class Auth {
public:
    /// The handler argument: the request's handle, built on first use and kept in the request's
    /// `AuthCache`.
    [[nodiscard]] static task::Task<Result<Auth>> from_head(const Request& request) {
        auto guard = co_await SessionGuard::of_request(request, user_kind<U>());
        if (!guard) co_return std::unexpected(std::move(guard).error());
        co_return Auth(std::move(*guard));
    }

    /// The signed-in user, resolved once per request from the session or the remember cookie.
    [[nodiscard]] task::Task<Result<std::optional<U>>> user() const {
        auto user = co_await guard_.user();
        if (!user) co_return std::unexpected(std::move(user).error());
        co_return typed(*user);
    }
    [[nodiscard]] task::Task<Result<bool>> check() const { return guard_.check(); }
    [[nodiscard]] task::Task<Result<std::optional<std::int64_t>>> id() const { return guard_.id(); }
    /// The user whose identifier and password these are (rehashing an out-of-date hash); signs
    /// nobody in.
    [[nodiscard]] task::Task<Result<std::optional<U>>> validate(std::string identifier, hash::Password password) const {
        auto validating = guard_.validate(std::move(identifier), std::move(password));
        auto user = co_await std::move(validating);
        if (!user) co_return std::unexpected(std::move(user).error());
        co_return typed(*user);
    }
    /// `validate`, then `login`; wrong credentials fail with the validation error on "email".
    [[nodiscard]] task::Task<Result<U>> attempt(std::string identifier, hash::Password password, bool remember) const {
        auto attempting = guard_.attempt(std::move(identifier), std::move(password), remember);
        auto user = co_await std::move(attempting);
        if (!user) co_return std::unexpected(std::move(user).error());
        co_return user_of<U>(*user);
    }
    [[nodiscard]] task::Task<Result<>> login(U user, bool remember) const {
        return guard_.login(record_of(std::move(user)), remember);
    }
    [[nodiscard]] task::Task<Result<>> logout() const { return guard_.logout(); }
    [[nodiscard]] task::Task<Result<bool>> verify_password(std::string password) const {
        return guard_.verify_password(std::move(password));
    }

private:
    explicit Auth(SessionGuard guard) noexcept : guard_(std::move(guard)) {}

    static std::optional<U> typed(const std::optional<UserRecord>& record) {
        if (!record) return std::nullopt;
        return user_of<U>(*record);
    }

    SessionGuard guard_;
};

/// The records of the users of U, through U's model provider.
template <AuthUser U>
class ModelRecordProvider final : public RecordProvider {
public:
    task::Task<Result<std::optional<UserRecord>>> find_by_id(std::int64_t id) const override {
        auto finding = users_.find_by_id(id);
        auto found = co_await std::move(finding);
        co_return records(std::move(found));
    }
    task::Task<Result<std::optional<UserRecord>>> find_by_credentials(std::string identifier) const override {
        auto finding = users_.find_by_credentials(std::move(identifier));
        auto found = co_await std::move(finding);
        co_return records(std::move(found));
    }
    task::Task<Result<>> save_password_hash(const UserRecord& user, hash::PasswordHash hash) const override {
        return users_.save_password_hash(user_of<U>(user), std::move(hash));
    }
    task::Task<Result<UserRecord>> store_remember_token(const UserRecord& user, std::string stored) const override {
        U changed = user_of<U>(user);
        auto storing = users_.store_remember_token(changed, stored);
        auto written = co_await std::move(storing);
        if (!written) co_return std::unexpected(std::move(written).error());
        changed.set_remember_token(remember_token::RememberToken(std::move(stored)));
        co_return record_of(std::move(changed));
    }

private:
    static Result<std::optional<UserRecord>> records(Result<std::optional<U>> found) {
        if (!found) return std::unexpected(std::move(found).error());
        if (!*found) return std::optional<UserRecord>();
        return std::optional<UserRecord>(record_of(std::move(**found)));
    }

    ModelUserProvider<U> users_;
};

/// The registry's session guard for U.
template <AuthUser U>
class SessionGuardEntry final : public SessionGuardEntryBase {
public:
    /// `capability`: U's `MustVerifyEmail` entry of the user-capability registry, if any.
    explicit SessionGuardEntry(const UserCapability* capability = user_capability(typeid(U))) noexcept
        : SessionGuardEntryBase(typeid(SessionGuardEntry), user_kind<U>(), U::info().key.name, &make_provider,
                                capability != nullptr) {}

private:
    static std::shared_ptr<const RecordProvider> make_provider() {
        return std::make_shared<const ModelRecordProvider<U>>();
    }
};

/// The registry's session guard when it is U's.
template <AuthUser U>
[[nodiscard]] const SessionGuardEntry<U>* session_guard(const Registry& registry) {
    const std::shared_ptr<const Guard>& guard = registry.session_guard();
    if (!guard || guard->type() != typeid(SessionGuardEntry<U>)) return nullptr;
    return static_cast<const SessionGuardEntry<U>*>(guard.get());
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

/// What a request guard answers for `user`: the user with its password hash, key and type name.
template <AuthUser U>
[[nodiscard]] middleware::Authenticated<U> authenticated(U user) {
    RequestGuardIdentity identity{user.auth_password(), json::Value(user.auth_id()), std::string(halvern::type_name<U>())};
    return middleware::Authenticated<U>{std::move(user), std::move(identity)};
}

}  // namespace halvern::auth
