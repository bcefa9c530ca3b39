#pragma once

#include <halvern/auth/social/drivers.hpp>

#include <string>
#include <string_view>

// The built-in social-login drivers.
namespace halvern::auth::social::providers {

inline constexpr std::string_view kGitHubApi = "https://api.github.com";
inline constexpr std::string_view kGoogleAuthorizeUrl = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view kGoogleTokenUrl = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view kMicrosoftHost = "https://login.microsoftonline.com";
/// The tenant of personal Microsoft accounts, whose e-mail addresses Microsoft vouches for.
inline constexpr std::string_view kMicrosoftPersonalTenant = "9188040d-6c67-4c5b-b112-36a304b66dad";

/// One entry of GitHub's e-mail list.
struct GitHubEmail {
    std::string email;
    bool primary = false;
    bool verified = false;

    static constexpr std::string_view json_name = "GitHubEmail";
    static constexpr auto json_fields() {
        return std::tuple{json::field("email", &GitHubEmail::email), json::field("primary", &GitHubEmail::primary),
                          json::field("verified", &GitHubEmail::verified)};
    }
};

/// GitHub (OAuth 2.0 and its REST API), public or self-hosted.
class GitHub final : public drivers::Driver {
public:
    /// `url` is the web address without trailing "/"; `api` the REST API base.
    GitHub(std::string url, std::string api, std::string user_agent)
        : url_(std::move(url)), api_(std::move(api)), user_agent_(std::move(user_agent)) {}
    /// From `GITHUB_URL` and the application's name.
    [[nodiscard]] static GitHub from_config(const config::Config& config);

    std::string authorize_url() const override { return url_ + "/login/oauth/authorize"; }
    std::string token_url() const override { return url_ + "/login/oauth/access_token"; }
    std::span<const std::string_view> scopes() const override;
    task::Task<SocialResult<SocialUser>> user(drivers::TokenContext context) const override;

    [[nodiscard]] const std::string& url() const noexcept { return url_; }
    [[nodiscard]] const std::string& api() const noexcept { return api_; }
    [[nodiscard]] const std::string& user_agent() const noexcept { return user_agent_; }

private:
    std::string url_;
    std::string api_;
    std::string user_agent_;
};

/// Google (OpenID Connect): the profile is the ID token's claims.
class Google final : public drivers::Driver {
public:
    std::string authorize_url() const override { return std::string(kGoogleAuthorizeUrl); }
    std::string token_url() const override { return std::string(kGoogleTokenUrl); }
    std::span<const std::string_view> scopes() const override;
    task::Task<SocialResult<SocialUser>> user(drivers::TokenContext context) const override;
};

/// Microsoft's identity platform (OpenID Connect) for one tenant ("common" by default).
class Microsoft final : public drivers::Driver {
public:
    explicit Microsoft(std::string tenant) : tenant_(std::move(tenant)) {}

    std::string authorize_url() const override;
    std::string token_url() const override;
    std::span<const std::string_view> scopes() const override;
    task::Task<SocialResult<SocialUser>> user(drivers::TokenContext context) const override;

    [[nodiscard]] const std::string& tenant() const noexcept { return tenant_; }

private:
    std::string tenant_;
};

}  // namespace halvern::auth::social::providers
