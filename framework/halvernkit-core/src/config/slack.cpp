/*
 * Reads Slack credentials from environment variables; each field is left empty when its variable
 * yields nothing. SLACK_BOT_USER_OAUTH_TOKEN is read only when SLACK_BOT_TOKEN yields nothing.
 */
#include <halvern/config/slack.hpp>


namespace halvern::config::slack {

Slack Slack::from_env(env::Reading& env) {
    Slack slack;
    slack.bot_token = env::read_text(env, "SLACK_BOT_TOKEN");
    if (!slack.bot_token) slack.bot_token = env::read_text(env, "SLACK_BOT_USER_OAUTH_TOKEN");
    slack.signing_secret = env::read_text(env, "SLACK_SIGNING_SECRET");
    slack.client_id = env::read_text(env, "SLACK_CLIENT_ID");
    slack.client_secret = env::read_text(env, "SLACK_CLIENT_SECRET");
    return slack;
}

}  // namespace halvern::config::slack
