#pragma once

#include <halvern/auth/pages.hpp>
#include <halvern/container/services_fwd.hpp>
#include <halvern/error/error.hpp>
#include <halvern/http/identity.hpp>
#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace halvern::http::request {
class Request;
}

// The guard registry: the application's one session guard behind a type-erased interface, the
// authentication pages, and the request identity built on them.
namespace halvern::auth {

using http::request::Request;

/// The session guard as code that doesn't know the user type sees it. Shared read-only by every
/// request; the request operations resolve the request's guard state first and pass its errors on.
class Guard {
public:
    virtual ~Guard() = default;
    /// The identity of the entry type, for a downcast to the typed entry.
    [[nodiscard]] virtual std::type_index type() const noexcept = 0;
    /// Whether a user is signed in, by session or remember cookie.
    [[nodiscard]] virtual task::Task<Result<bool>> check(const Request& request) const = 0;
    /// The user type's full name ("app::models::user::User").
    [[nodiscard]] virtual std::string_view user_type_name() const noexcept = 0;
    [[nodiscard]] virtual bool must_verify_email() const noexcept = 0;
    /// The key column of the user type's table ("id").
    [[nodiscard]] virtual std::string_view key_column() const noexcept = 0;
    /// The signed-in user's key, or none.
    [[nodiscard]] virtual task::Task<Result<std::optional<json::Value>>> id(const Request& request) const = 0;
    [[nodiscard]] virtual task::Task<Result<bool>> verify_password(const Request& request, std::string password) const = 0;
    /// None without a signed-in user; true with one and no predicate; else the predicate's answer
    /// for the user (passed as a pointer to the user type).
    [[nodiscard]] virtual task::Task<Result<std::optional<bool>>> with_user(
        const Request& request, std::function<bool(const void*)> predicate) const = 0;
};

/// What a request guard attaches to the request beside its user.
struct RequestGuardIdentity {
    std::optional<std::string> password_hash;
    json::Value key;
    std::string user_type;
};

/// The application's authentication set-up, in its container: the session guard and the pages.
class Registry {
public:
    /// Registers the session guard; the problem text when one is registered already.
    [[nodiscard]] std::optional<std::string> register_session_guard(std::shared_ptr<const Guard> guard);
    [[nodiscard]] const std::shared_ptr<const Guard>& session_guard() const noexcept { return session_guard_; }
    [[nodiscard]] pages::PageSet& pages() noexcept { return pages_; }
    [[nodiscard]] const pages::PageSet& pages() const noexcept { return pages_; }

private:
    std::shared_ptr<const Guard> session_guard_;
    pages::PageSet pages_;
};

/// What the application's `with_auth` step configures: the registry it builds, and the problems
/// that stop the build.
class AuthConfig {
public:
    AuthConfig() : registry_(std::make_shared<Registry>()) {}
    /// Registers the session guard for the user model U (`auth.session<User>()`); defined with the
    /// guard, in <halvern/auth/guard.hpp>.
    template <class U>
    void session();

    [[nodiscard]] const std::shared_ptr<Registry>& registry() const noexcept { return registry_; }
    /// The problems of registering the guard.
    [[nodiscard]] std::vector<std::string>& problems() noexcept { return problems_; }
    /// The problems of collecting the page marks.
    [[nodiscard]] std::vector<std::string>& page_problems() noexcept { return page_problems_; }

private:
    std::shared_ptr<Registry> registry_;
    std::vector<std::string> problems_;
    std::vector<std::string> page_problems_;
};

/// "there's no session guard: register one with `with_auth`".
[[nodiscard]] error::Error no_session_guard();

/// The application's services the kernel attached to the request, or "authentication needs the
/// application's services".
[[nodiscard]] Result<std::shared_ptr<container::services::Services>> services_from_request(const Request& request);
/// The registry of the request's application.
[[nodiscard]] task::Task<Result<std::shared_ptr<Registry>>> registry_of(const Request& request);

/// The `Identify` the foundation registers: a request guard's record, else the session guard.
class RegistryIdentify final : public http::identity::Identify {
public:
    explicit RegistryIdentify(std::shared_ptr<const Registry> registry) : registry_(std::move(registry)) {}
    task::Task<Result<std::optional<std::string>>> identity(const Request& request) const override;
    task::Task<Result<bool>> verify_password(const Request& request, std::string password) const override;

private:
    std::shared_ptr<const Registry> registry_;
};

/// True when the request has an identity; the HTTP error 401 when it has none.
[[nodiscard]] task::Task<Result<bool>> require_identity(const Request& request);
/// The signed-in user's key with the key column's name, for validation rules; none for a guest.
[[nodiscard]] task::Task<Result<std::optional<std::pair<json::Value, std::string>>>> current_user_key(
    const Request& request);

/// The display form of a user key inside identity texts: a string as it stands, else its JSON.
[[nodiscard]] std::string key_text(const json::Value& key);

}  // namespace halvern::auth
