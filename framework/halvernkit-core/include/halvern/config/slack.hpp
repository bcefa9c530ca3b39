#pragma once

#include <halvern/config/env.hpp>

#include <optional>
#include <string>

namespace halvern::config::slack {

/// The tokens and client credentials of Slack notifications. Default-constructed: none of them.
struct Slack {
    std::optional<std::string> bot_token;
    std::optional<std::string> signing_secret;
    std::optional<std::string> client_id;
    std::optional<std::string> client_secret;
    env::Seconds timeout{10};

    /// `SLACK_BOT_TOKEN` (else `SLACK_BOT_USER_OAUTH_TOKEN`), `SLACK_SIGNING_SECRET`,
    /// `SLACK_CLIENT_ID`, `SLACK_CLIENT_SECRET`, all text; records no problems.
    [[nodiscard]] static Slack from_env(env::Reading& env);

    bool operator==(const Slack&) const = default;
};

}  // namespace halvern::config::slack
