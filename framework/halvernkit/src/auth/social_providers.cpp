/*
 * Builds the signed-in user's profile for the GitHub, Google and Microsoft social login providers.
 * GitHub's profile comes from two API calls made with the shared social client. Google's and
 * Microsoft's profiles are read from ID token claims through drivers::id_token_claims, once the
 * issuer claim has been checked. Each provider fills a SocialUser with an id, an optional e-mail
 * with its verified flag, display fields and the raw claims. Failures come back as SocialError
 * values.
 */
#include <halvern/auth/social/providers.hpp>

#include <halvern/config/config.hpp>
#include <halvern/http/client.hpp>

#include "auth/social_client.hpp"
#include <halvern/str/text.hpp>

#include <array>

namespace halvern::auth::social::providers {
namespace {

using drivers::TokenContext;

constexpr std::array<std::string_view, 2> kGitHubScopes{"read:user", "user:email"};
constexpr std::array<std::string_view, 3> kOpenIdScopes{"openid", "email", "profile"};
constexpr std::string_view kGoogleIssuerHost = "accounts.google.com";

// Yields the member's text only when it exists and is a JSON string; a number, a null or a missing
// member each give nullopt.
std::optional<std::string> claim_text(const json::Object& object, std::string_view name) {
    const json::Value* value = object.find(name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->as_string();
}

}  // namespace

// Trailing slashes are stripped before the comparison, so the default URL written with a slash
// still maps to kGitHubApi. Any other base gets /api/v3 appended as its API root. The user agent
// falls back to a fixed name when the app has none.
GitHub GitHub::from_config(const config::Config& config) {
    std::string url = config.social.github_url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    std::string api = url == config::social::kDefaultGithubUrl ? std::string(kGitHubApi) : url + "/api/v3";
    std::string agent = config.app.name.empty() ? std::string("Halvernkit") : config.app.name;
    return GitHub(std::move(url), std::move(api), std::move(agent));
}

std::span<const std::string_view> GitHub::scopes() const { return kGitHubScopes; }

task::Task<SocialResult<SocialUser>> GitHub::user(TokenContext context) const {
    // The lambda captures context by reference, which holds because both requests are awaited
    // inside this coroutine. error_for_status turns non-success statuses into errors.
    auto fetch = [&](std::string path) {
        return detail::client()
            .get(api_ + path)
            .bearer_token(context.token.access_token)
            .accept("application/vnd.github+json")
            .header("user-agent", user_agent_)
            .error_for_status()
            .send();
    };
    auto sending = fetch("/user");
    auto response = co_await std::move(sending);
    // A failed send and a failed JSON parse end up in the same Result, so the single check below
    // covers both.
    http::client::Result<json::Value> profile =
        response ? response->json<json::Value>() : http::client::Result<json::Value>(std::unexpected(response.error()));
    if (!profile) {
        co_return std::unexpected(
            SocialError::provider(fmt::format("couldn't fetch the GitHub profile: {}", profile.error().to_string())));
    }
    // The id may arrive as a JSON string or as an integer number, whose text is then used. A
    // non-integer, any other type or a non-object profile leaves id empty.
    const json::Object* object = profile->if_object();
    std::optional<std::string> id;
    if (object != nullptr) {
        if (const json::Value* value = object->find("id")) {
            if (const std::string* text = value->if_string()) id = *text;
            if (const json::Number* number = value->if_number(); number != nullptr && number->is_integer()) {
                id = number->text();
            }
        }
    }
    // Returning here also guarantees that object is non-null for the claim reads below.
    if (!id) co_return std::unexpected(SocialError::provider("GitHub's profile has no `id`"));

    // The e-mail list is a bonus: without it the profile's own address is used.
    std::vector<GitHubEmail> emails;
    // Errors from this second request, or a body that doesn't parse as the e-mail list, are
    // ignored and leave the list empty.
    auto listing = fetch("/user/emails");
    auto listed = co_await std::move(listing);
    if (listed) {
        if (auto read = listed->json<std::vector<GitHubEmail>>()) emails = std::move(*read);
    }
    SocialUser user;
    user.id = std::move(*id);
    // The first entry marked primary wins and carries its own verified flag.
    for (const GitHubEmail& entry : emails) {
        if (entry.primary) {
            user.email = SocialEmail{entry.email, entry.verified};
            break;
        }
    }
    // The profile's own address is the fallback and is always marked unverified.
    if (!user.email) {
        if (auto address = claim_text(*object, "email")) user.email = SocialEmail{std::move(*address), false};
    }
    user.name = claim_text(*object, "name");
    user.nickname = claim_text(*object, "login");
    user.avatar = claim_text(*object, "avatar_url");
    user.raw = *object;
    co_return user;
}

std::span<const std::string_view> Google::scopes() const { return kOpenIdScopes; }

task::Task<SocialResult<SocialUser>> Google::user(TokenContext context) const {
    auto claims = drivers::id_token_claims(context);
    if (!claims) co_return std::unexpected(std::move(claims).error());
    const json::Value* issuer = claims->find("iss");
    const std::string* issued_by = issuer != nullptr ? issuer->if_string() : nullptr;
    if (issued_by == nullptr ||
        (*issued_by != kGoogleIssuerHost && *issued_by != fmt::format("https://{}", kGoogleIssuerHost))) {
        co_return std::unexpected(drivers::unexpected_claim("Google", "iss", issuer));
    }
    auto id = profile_field(context, *claims, "sub");
    if (!id) co_return std::unexpected(std::move(id).error());
    SocialUser user;
    user.id = std::move(*id);
    user.name = claim_text(*claims, "name");
    if (auto address = claim_text(*claims, "email")) {
        const json::Value* verified = claims->find("email_verified");
        // The address counts as verified only when email_verified is the JSON boolean true; a
        // string or an absent claim gives false.
        user.email = SocialEmail{std::move(*address), verified != nullptr && verified->is_bool() && verified->as_bool()};
    }
    user.avatar = claim_text(*claims, "picture");
    user.raw = std::move(*claims);
    co_return user;
}

std::string Microsoft::authorize_url() const { return fmt::format("{}/{}/oauth2/v2.0/authorize", kMicrosoftHost, tenant_); }
std::string Microsoft::token_url() const { return fmt::format("{}/{}/oauth2/v2.0/token", kMicrosoftHost, tenant_); }
std::span<const std::string_view> Microsoft::scopes() const { return kOpenIdScopes; }

task::Task<SocialResult<SocialUser>> Microsoft::user(TokenContext context) const {
    auto claims = drivers::id_token_claims(context);
    if (!claims) co_return std::unexpected(std::move(claims).error());
    // The tenant is read before the issuer check because the expected iss embeds it: the Microsoft
    // host, the tenant and v2.0, joined with slashes.
    auto tenant = profile_field(context, *claims, "tid");
    if (!tenant) co_return std::unexpected(std::move(tenant).error());
    const json::Value* issuer = claims->find("iss");
    const std::string* issued_by = issuer != nullptr ? issuer->if_string() : nullptr;
    if (issued_by == nullptr || *issued_by != fmt::format("{}/{}/v2.0", kMicrosoftHost, *tenant)) {
        co_return std::unexpected(drivers::unexpected_claim(context.provider_name, "iss", issuer));
    }
    // Addresses in the personal tenant count as verified outright. Other tenants need the xms_edov
    // claim as the boolean true or as the string "1" or "true".
    bool verified = *tenant == kMicrosoftPersonalTenant;
    if (!verified) {
        if (const json::Value* vouched = claims->find("xms_edov")) {
            if (vouched->is_bool()) verified = vouched->as_bool();
            if (const std::string* text = vouched->if_string()) verified = *text == "1" || *text == "true";
        }
    }
    // The oid claim, not sub, becomes the user id here.
    auto id = profile_field(context, *claims, "oid");
    if (!id) co_return std::unexpected(std::move(id).error());
    SocialUser user;
    user.id = std::move(*id);
    user.name = claim_text(*claims, "name");
    if (auto address = claim_text(*claims, "email")) user.email = SocialEmail{std::move(*address), verified};
    user.raw = std::move(*claims);
    co_return user;
}

}  // namespace halvern::auth::social::providers
