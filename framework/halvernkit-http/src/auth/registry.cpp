/*
 * Holds the application's single session guard and answers identity questions for a request.
 * Requests reach the Registry or the Identify service through the services stored in their
 * extensions. RegistryIdentify and current_user_key first look for a RequestGuardIdentity
 * extension, and only without one fall back to the session guard. An identity is written as the
 * user type name and the key, joined by a colon.
 */
#include <halvern/auth/registry.hpp>

#include <halvern/container/services.hpp>
#include <halvern/hash.hpp>
#include <halvern/http/request.hpp>
#include <halvern/json/write.hpp>
#include <halvern/session/session.hpp>

#include <fmt/format.h>

namespace halvern::auth {

std::optional<std::string> Registry::register_session_guard(std::shared_ptr<const Guard> guard) {
    // A second registration is refused with a message naming the user type already guarded, and
    // the first guard stays in place.
    if (session_guard_) {
        return fmt::format("the session guard already logs in `{}`: an application has one session guard, so "
                           "authenticate other users with a `RequestGuard`",
                           session_guard_->user_type_name());
    }
    session_guard_ = std::move(guard);
    return std::nullopt;
}

error::Error no_session_guard() { return error::Error::msg("there's no session guard: register one with `with_auth`"); }

Result<std::shared_ptr<container::services::Services>> services_from_request(const Request& request) {
    // A missing extension and an empty pointer are both reported as the same error.
    if (const auto* services = request.extensions().get<std::shared_ptr<container::services::Services>>();
        services != nullptr && *services) {
        return *services;
    }
    return std::unexpected(error::Error::msg("authentication needs the application's services"));
}

task::Task<Result<std::shared_ptr<Registry>>> registry_of(const Request& request) {
    auto services = services_from_request(request);
    if (!services) co_return std::unexpected(std::move(services).error());
    co_return co_await (*services)->resolve<Registry>();
}

std::string key_text(const json::Value& key) {
    // String keys are taken as they are and other keys are written as JSON, so the key 42 and the
    // key "42" both give the text 42.
    if (const std::string* text = key.if_string()) return *text;
    return json::write(key);
}

task::Task<Result<std::optional<std::string>>> RegistryIdentify::identity(const Request& request) const {
    if (const auto* guarded = request.extensions().get<RequestGuardIdentity>()) {
        co_return fmt::format("{}:{}", guarded->user_type, key_text(guarded->key));
    }
    // Without a session on the request there is no session identity, so the guard isn't asked at
    // all.
    if (request.extensions().get<session::Session>() == nullptr) co_return std::nullopt;
    const std::shared_ptr<const Guard>& guard = registry_->session_guard();
    if (!guard) co_return std::nullopt;
    auto id = co_await guard->id(request);
    if (!id) co_return std::unexpected(std::move(id).error());
    // A session with no signed-in user gives no identity rather than an error.
    if (!*id) co_return std::nullopt;
    co_return fmt::format("{}:{}", guard->user_type_name(), key_text(**id));
}

task::Task<Result<bool>> RegistryIdentify::verify_password(const Request& request, std::string password) const {
    if (const auto* guarded = request.extensions().get<RequestGuardIdentity>()) {
        // A request-guard identity without a stored password hash never verifies.
        if (!guarded->password_hash) co_return false;
        auto verifying = hash::verify(std::move(password), hash::PasswordHash(*guarded->password_hash));
        co_return co_await std::move(verifying);
    }
    // Unlike identity, verifying a session user requires the session guard, and its absence is an
    // error.
    const std::shared_ptr<const Guard>& guard = registry_->session_guard();
    if (!guard) co_return std::unexpected(no_session_guard());
    auto verifying = guard->verify_password(request, std::move(password));
    co_return co_await std::move(verifying);
}

task::Task<Result<bool>> require_identity(const Request& request) {
    auto identity = co_await http::identity::current_identity(request);
    if (!identity) co_return std::unexpected(std::move(identity).error());
    // No identity becomes a 401, so true is the only success value.
    if (!*identity) co_return std::unexpected(error::Error::from_status(401));
    co_return true;
}

task::Task<Result<std::optional<std::pair<json::Value, std::string>>>> current_user_key(const Request& request) {
    auto registry = co_await registry_of(request);
    if (!registry) co_return std::unexpected(std::move(registry).error());
    const std::shared_ptr<const Guard>& guard = (*registry)->session_guard();
    if (const auto* guarded = request.extensions().get<RequestGuardIdentity>()) {
        // The guard's key column applies only when the request-guard user has the session guard's
        // user type; any other type uses the column id.
        std::string column = guard && guard->user_type_name() == guarded->user_type ? std::string(guard->key_column())
                                                                                    : std::string("id");
        co_return std::pair{guarded->key, std::move(column)};
    }
    if (!guard) co_return std::unexpected(no_session_guard());
    auto id = co_await guard->id(request);
    if (!id) co_return std::unexpected(std::move(id).error());
    if (!*id) co_return std::nullopt;
    co_return std::pair{std::move(**id), std::string(guard->key_column())};
}

}  // namespace halvern::auth

namespace halvern::http::identity {

namespace {

task::Task<Result<std::shared_ptr<Identify>>> identify_of(const request::Request& request) {
    auto services = auth::services_from_request(request);
    if (!services) co_return std::unexpected(std::move(services).error());
    co_return co_await (*services)->resolve<Identify>();
}

}  // namespace

// Both functions use whatever Identify the services resolve, and fail when the request carries no
// services.
task::Task<Result<std::optional<std::string>>> current_identity(const request::Request& request) {
    auto identify = co_await identify_of(request);
    if (!identify) co_return std::unexpected(std::move(identify).error());
    co_return co_await (*identify)->identity(request);
}

task::Task<Result<bool>> verify_password(const request::Request& request, std::string password) {
    auto identify = co_await identify_of(request);
    if (!identify) co_return std::unexpected(std::move(identify).error());
    auto verifying = (*identify)->verify_password(request, std::move(password));
    co_return co_await std::move(verifying);
}

}  // namespace halvern::http::identity
