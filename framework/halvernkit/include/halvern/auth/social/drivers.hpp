#pragma once

#include <halvern/config/social.hpp>
#include <halvern/error/error.hpp>
#include <halvern/json/record.hpp>
#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvern::config {
struct Config;
}

// Social login's drivers (each knows one OAuth 2.0 provider), the profile they make, the error
// social sign-in shows users, and the set-up that combines the drivers with the settings.
namespace halvern::auth::social {

/// An e-mail address and whether the provider vouches for it.
struct SocialEmail {
    std::string address;
    bool verified = false;
    bool operator==(const SocialEmail&) const = default;
};

/// The profile every driver makes of a provider's answer.
struct SocialUser {
    /// The user's stable identifier at the provider.
    std::string id;
    std::optional<std::string> name;
    /// The user's handle, where the provider has one.
    std::optional<std::string> nickname;
    std::optional<SocialEmail> email;
    std::optional<std::string> avatar;
    /// Everything the provider said: the profile object or the ID token's claims.
    json::Object raw;
};

/// What goes wrong in a social sign-in, as users see it: an unknown or unconfigured provider
/// looks like a missing page (404), a cancelled or expired sign-in is refused (403), and any
/// failure on the provider's side is a bad gateway (502) with its message.
struct SocialError {
    struct NotConfigured {
        std::string key;
    };
    struct UnknownProvider {
        std::string key;
    };
    struct Denied {};
    struct InvalidState {};
    struct Provider {
        std::string message;
    };
    using Value = std::variant<NotConfigured, UnknownProvider, Denied, InvalidState, Provider>;

    Value value;

    [[nodiscard]] static SocialError provider(std::string message) { return SocialError{Provider{std::move(message)}}; }
    [[nodiscard]] std::uint16_t status() const noexcept;
    /// "Not Found", "The login was cancelled.", "The login has expired. Please try again." or the
    /// provider message.
    [[nodiscard]] std::string text() const;
    /// The framework error whose cause is this value.
    [[nodiscard]] error::Error into_error() const;
};

/// `SocialError::Provider { message: "…" }` and the like.
void format_debug(std::string& out, const SocialError& error);

template <class T>
using SocialResult = std::expected<T, SocialError>;

namespace drivers {

/// The token endpoint's answer, as far as the drivers read it.
struct TokenResponse {
    std::string access_token;
    std::optional<std::string> id_token;

    static constexpr std::string_view json_name = "TokenResponse";
    static constexpr auto json_fields() {
        return std::tuple{json::field("access_token", &TokenResponse::access_token),
                          json::field("id_token", &TokenResponse::id_token)};
    }
};

/// What a driver's `user` works from.
struct TokenContext {
    /// The provider's display name ("GitHub"), for error texts.
    std::string provider_name;
    /// The application's client id at the provider; ID tokens must be issued to it.
    std::string client_id;
    TokenResponse token;
};

/// One provider: its endpoints and scopes, and how its token response becomes a profile.
/// Immutable once built, shared by every sign-in.
class Driver {
public:
    virtual ~Driver() = default;
    [[nodiscard]] virtual std::string authorize_url() const = 0;
    [[nodiscard]] virtual std::string token_url() const = 0;
    [[nodiscard]] virtual std::span<const std::string_view> scopes() const = 0;
    [[nodiscard]] virtual task::Task<SocialResult<SocialUser>> user(TokenContext context) const = 0;
};

/// Builds a driver from the configuration; never fails.
using Factory = std::function<std::shared_ptr<const Driver>(const config::Config&)>;

/// One registered provider: its lower-case key (as in URLs and settings), its display name and
/// the factory of its driver.
struct Entry {
    std::string key;
    std::string name;
    Factory factory;
};

/// The drivers by key, in registration order.
class Registered {
public:
    /// Google, GitHub and Microsoft, in this order.
    [[nodiscard]] static Registered builtin();
    [[nodiscard]] const Entry* find(std::string_view key) const noexcept;
    [[nodiscard]] const std::vector<Entry>& entries() const noexcept { return entries_; }

private:
    friend void register_(Registered& registry, std::string key, std::string name, Factory factory);
    std::vector<Entry> entries_;
};

/// Adds the entry, or replaces the one of the same key in its place.
void register_(Registered& registry, std::string key, std::string name, Factory factory);

/// "{}'s ID token has an unexpected `{}`: {}" with the claim's JSON text, or none.
[[nodiscard]] SocialError unexpected_claim(std::string_view provider, std::string_view claim, const json::Value* value);

/// The claims of the ID token in the token response, once its audience is the client id.
[[nodiscard]] SocialResult<json::Object> id_token_claims(const TokenContext& context);

}  // namespace drivers

/// The claim when it is a JSON string, else "{}'s ID token has no `{}`".
[[nodiscard]] SocialResult<std::string> profile_field(const drivers::TokenContext& context, const json::Object& claims,
                                                      std::string_view claim);

namespace fake {

/// Drivers that stand in for real ones by key (tests register them); registered empty.
struct Fakes {
    std::map<std::string, std::shared_ptr<const drivers::Driver>, std::less<>> drivers;
};

}  // namespace fake

/// One provider as a sign-in uses it.
struct Provider {
    std::string key;
    std::string name;
    std::shared_ptr<const drivers::Driver> driver;
    config::social::Provider client;
};

/// The registered drivers combined with the social section: a driver for every registered key,
/// with the client settings of those the application configured. Built with the application.
class SocialLogin {
public:
    [[nodiscard]] static SocialLogin make(const drivers::Registered& registered, const config::Config& config);

    /// The provider of `key`: `UnknownProvider` for a key without driver, `NotConfigured` for one
    /// without client id and secret.
    [[nodiscard]] SocialResult<Provider> find(std::string_view key) const;

private:
    struct Built {
        std::string key;
        std::string name;
        std::shared_ptr<const drivers::Driver> driver;
    };
    std::vector<Built> drivers_;
    std::map<std::string, config::social::Provider, std::less<>> clients_;
};

}  // namespace halvern::auth::social

template <>
struct fmt::formatter<halvern::auth::social::SocialError> : fmt::formatter<std::string_view> {
    auto format(const halvern::auth::social::SocialError& error, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text(), ctx);
    }
};
