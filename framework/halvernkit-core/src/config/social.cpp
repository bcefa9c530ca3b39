#include <halvern/config/social.hpp>

#include <halvern/str/ascii.hpp>

namespace halvern::config::social {
namespace {

constexpr std::string_view kClientIdSuffix = "_CLIENT_ID";

}  // namespace

Social Social::from_env(env::Reading& env) {
    Social social;
    // The table is ordered by name, so of two prefixes that differ only in case ("GITHUB" and
    // "GitHub") the one that sorts first is kept.
    for (const auto& [name, _] : env.values()) {
        if (!name.ends_with(kClientIdSuffix)) continue;
        const std::string prefix = name.substr(0, name.size() - kClientIdSuffix.size());
        if (prefix.empty()) continue;
        auto client_id = env::read_text(env, prefix + "_CLIENT_ID");
        if (!client_id) continue;
        auto client_secret = env::read_text(env, prefix + "_CLIENT_SECRET");
        if (!client_secret) continue;
        Provider provider{std::move(*client_id), std::move(*client_secret),
                          env::read_text(env, prefix + "_REDIRECT_URI")};
        social.providers.emplace(str::ascii::lower(prefix), std::move(provider));
    }
    if (auto url = env::read_text(env, "GITHUB_URL")) social.github_url = std::move(*url);
    if (auto tenant = env::read_text(env, "MICROSOFT_TENANT")) social.microsoft_tenant = std::move(*tenant);
    return social;
}

}  // namespace halvern::config::social
