#pragma once

#include <halvern/auth/auth_user.hpp>
#include <halvern/auth/registry.hpp>
#include <halvern/auth/request_guard_user.hpp>
#include <halvern/error/error.hpp>
#include <halvern/hash.hpp>
#include <halvern/http/request.hpp>
#include <halvern/json/record.hpp>
#include <halvern/task/task.hpp>
#include <halvern/type_name.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>

// The session guard without its user type: signs users in and out, keeps their key and a
// fingerprint of their password hash in the session, hands out the remember cookie, and resolves
// the signed-in user at most once per request. It sees a user as a `UserRecord` and reaches users
// through a `RecordProvider`; `Auth<U>` (auth/guard.hpp) is its typed face.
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

/// What the session guard reads of a user: its key, stored password hash and remember token,
/// beside the user itself, whose type only the typed side names.
struct UserRecord {
    std::int64_t key = 0;
    std::optional<std::string> password_hash;
    std::optional<std::string> remember_token;
    std::shared_ptr<const void> user;
};

/// The record of `user`.
template <AuthUser U>
[[nodiscard]] UserRecord record_of(U user) {
    UserRecord record{user.auth_id(), user.auth_password(), user.auth_remember_token(), nullptr};
    record.user = std::make_shared<const U>(std::move(user));
    return record;
}

/// The user of a record made by `record_of<U>`.
template <AuthUser U>
[[nodiscard]] const U& user_of(const UserRecord& record) noexcept {
    return *static_cast<const U*>(record.user.get());
}

/// The session guard's way to the users of one type (a `UserProvider` behind it), in records.
/// Built per request; each call runs its own query.
class RecordProvider {
public:
    virtual ~RecordProvider() = default;
    [[nodiscard]] virtual task::Task<Result<std::optional<UserRecord>>> find_by_id(std::int64_t id) const = 0;
    [[nodiscard]] virtual task::Task<Result<std::optional<UserRecord>>> find_by_credentials(
        std::string identifier) const = 0;
    [[nodiscard]] virtual task::Task<Result<>> save_password_hash(const UserRecord& user,
                                                                  hash::PasswordHash hash) const = 0;
    /// Writes a remember token's stored form (`RememberToken::digest_of`) to the user's row; the
    /// user's record with it.
    [[nodiscard]] virtual task::Task<Result<UserRecord>> store_remember_token(const UserRecord& user,
                                                                              std::string stored) const = 0;
};

/// One user type as the session guard tells it from others.
struct UserKind {
    std::type_index type;
    /// The type's full name ("app::models::user::User").
    std::string_view name;
    /// The request guard's user of this type in the request, or none.
    std::optional<UserRecord> (*request_guard_user)(const Request& request);
};

/// The kind of the user type U.
template <AuthUser U>
[[nodiscard]] UserKind user_kind() noexcept {
    return UserKind{typeid(U), halvern::type_name<U>(), [](const Request& request) -> std::optional<UserRecord> {
                        const auto* guarded = request.extensions().get<middleware::RequestGuardUser<U>>();
                        if (guarded == nullptr) return std::nullopt;
                        return record_of(guarded->user);
                    }};
}

/// The request's session guard for one user type: a shared handle on the request's
/// authentication state. The handle must outlive the tasks its operations return.
class SessionGuard {
public:
    /// The request's handle for `kind`, built on first use and kept in the request's `AuthCache`.
    [[nodiscard]] static task::Task<Result<SessionGuard>> of_request(const Request& request, UserKind kind);

    /// The signed-in user, resolved once per request from the session or the remember cookie.
    [[nodiscard]] task::Task<Result<std::optional<UserRecord>>> user() const;
    [[nodiscard]] task::Task<Result<bool>> check() const;
    [[nodiscard]] task::Task<Result<std::optional<std::int64_t>>> id() const;
    /// The user whose identifier and password these are (rehashing an out-of-date hash); signs
    /// nobody in.
    [[nodiscard]] task::Task<Result<std::optional<UserRecord>>> validate(std::string identifier,
                                                                        hash::Password password) const;
    /// `validate`, then `login`; wrong credentials fail with the validation error on "email". The
    /// user as signed in, with the remember token `login` may have given it.
    [[nodiscard]] task::Task<Result<UserRecord>> attempt(std::string identifier, hash::Password password,
                                                         bool remember) const;
    [[nodiscard]] task::Task<Result<>> login(UserRecord user, bool remember) const;
    [[nodiscard]] task::Task<Result<>> logout() const;
    [[nodiscard]] task::Task<Result<bool>> verify_password(std::string password) const;

private:
    struct State;
    struct SessionPart;

    explicit SessionGuard(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    static task::Task<Result<SessionGuard>> build(const Request& request, UserKind kind);
    Result<const SessionPart*> require_part(std::string_view operation) const;
    task::Task<Result<std::optional<UserRecord>>> resolve() const;
    Result<> sign_into_session(const SessionPart& part, const UserRecord& user) const;
    void forget_remember_cookie() const;

    std::shared_ptr<State> state_;
};

/// The registry's session guard, for the user type its `UserKind` names; `SessionGuardEntry<U>`
/// (auth/guard.hpp) fills it in.
class SessionGuardEntryBase : public Guard {
public:
    using ProviderFactory = std::shared_ptr<const RecordProvider> (*)();

    SessionGuardEntryBase(std::type_index entry_type, UserKind kind, std::string_view key_column,
                          ProviderFactory provider, bool must_verify_email) noexcept
        : entry_type_(entry_type),
          kind_(kind),
          key_column_(key_column),
          provider_(provider),
          must_verify_email_(must_verify_email) {}

    std::type_index type() const noexcept override { return entry_type_; }
    std::string_view user_type_name() const noexcept override { return kind_.name; }
    bool must_verify_email() const noexcept override { return must_verify_email_; }
    std::string_view key_column() const noexcept override { return key_column_; }
    task::Task<Result<bool>> check(const Request& request) const override;
    task::Task<Result<std::optional<json::Value>>> id(const Request& request) const override;
    task::Task<Result<bool>> verify_password(const Request& request, std::string password) const override;
    task::Task<Result<std::optional<bool>>> with_user(const Request& request,
                                                      std::function<bool(const void*)> predicate) const override;

    [[nodiscard]] const UserKind& kind() const noexcept { return kind_; }
    /// The provider for one request.
    [[nodiscard]] std::shared_ptr<const RecordProvider> provider() const { return provider_(); }

private:
    std::type_index entry_type_;
    UserKind kind_;
    std::string_view key_column_;
    ProviderFactory provider_;
    bool must_verify_email_;
};

}  // namespace halvern::auth::guard
