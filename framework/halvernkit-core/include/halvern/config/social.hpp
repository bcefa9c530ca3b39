#pragma once

#include <halvern/config/env.hpp>

#include <map>
#include <optional>
#include <string>

namespace halvern::config::social {

/// One OAuth client.
struct Provider {
    std::string client_id;
    std::string client_secret;
    std::optional<std::string> redirect_uri;
    bool operator==(const Provider&) const = default;
};

inline constexpr std::string_view kDefaultGithubUrl = "https://github.com";

/// The OAuth clients of social login, by lower-case provider name, with the GitHub web origin and
/// the Microsoft tenant. Default-constructed: the public GitHub origin, "common", no providers.
struct Social {
    std::string github_url{kDefaultGithubUrl};
    std::string microsoft_tenant = "common";
    std::map<std::string, Provider> providers;

    /// Every `{PREFIX}_CLIENT_ID` with its `{PREFIX}_CLIENT_SECRET` (and optional
    /// `{PREFIX}_REDIRECT_URI`) becomes the provider of the prefix in ASCII lower case; then
    /// `GITHUB_URL` and `MICROSOFT_TENANT`. Records no problems.
    [[nodiscard]] static Social from_env(env::Reading& env);

    bool operator==(const Social&) const = default;
};

}  // namespace halvern::config::social
