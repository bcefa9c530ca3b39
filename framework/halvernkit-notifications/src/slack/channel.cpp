/*
 * Posts Slack messages either through chat.postMessage with a bot token or to an incoming webhook
 * URL. Both paths use one shared HTTP client and the configured timeout. Failures come in two
 * kinds: plain errors, which a later try may cure, and errors wrapped as queue delivery refusals,
 * for answers that another try would not change.
 */
#include <halvern/slack/channel.hpp>

#include <halvern/config/config.hpp>
#include <halvern/config/current.hpp>
#include <halvern/http/client/pending.hpp>
#include <halvern/http/client/service.hpp>
#include <halvern/queue/delivery.hpp>

#include <fmt/format.h>

#include <array>

namespace halvern::slack::channel {

namespace detail {

/// What the channel reads of chat.postMessage's answer.
struct Reply {
    // Slack's answer can report failure in its body as ok false plus an error code, so an HTTP
    // success alone is not enough.
    bool ok = false;
    std::optional<std::string> error;

    static constexpr std::string_view json_name = "Reply";
    static constexpr auto json_fields() {
        return std::tuple{json::field("ok", &Reply::ok), json::field("error", &Reply::error)};
    }
};

}  // namespace detail

namespace {

const http::client::Client& slack_client() {
    // The client is built once, on first use, and shared by every send; the language makes that
    // first initialisation thread-safe.
    static const http::client::Client client = http::client::Client::for_integrations();
    return client;
}

error::Error refused(std::string message) {
    // Status 500 with a Refused payload marks an answer that retrying will not change.
    return error::Error::make_with_status(500, queue::delivery::Refused{std::move(message)});
}

}  // namespace

task::Task<Result<>> send(Destination destination, message::Message message) {
    // Any destination that is not a channel is taken as a webhook.
    if (auto* channel = std::get_if<Destination::Channel>(&destination.value)) {
        auto posting = post_message(std::move(channel->channel), std::move(channel->token), std::move(message));
        co_return co_await std::move(posting);
    }
    auto posting = post_webhook(std::move(std::get<Destination::Webhook>(destination.value).url), std::move(message));
    co_return co_await std::move(posting);
}

task::Task<Result<>> post_message(std::string channel, std::optional<std::string> token, message::Message message) {
    std::shared_ptr<const config::Config> config = config::current();
    // A route's own token wins over the configured bot token.
    if (!token) token = config->slack.bot_token;
    if (!token) {
        co_return std::unexpected(
            error::Error::msg("the Slack route has no bot token; set `SLACK_BOT_TOKEN` or give the route a token"));
    }
    json::Object body = message.to_json();
    // The channel is set after the message's members are written, so it replaces any "channel"
    // among the message's additional members.
    body.insert_or_assign("channel", std::move(channel));
    auto request = slack_client()
                       .post(std::string(kPostMessageUrl))
                       .bearer_token(*token)
                       .json(json::Value(std::move(body)))
                       .timeout(config->slack.timeout);
    auto sending = std::move(request).send();
    http::client::Result<http::client::Response> answer = co_await std::move(sending);
    if (!answer) {
        co_return std::unexpected(error::Error::make(std::move(answer).error()).context("couldn't send the message to Slack"));
    }
    if (!answer->successful()) {
        // The status is read before the response is moved into the error.
        std::uint16_t status = answer->status();
        co_return std::unexpected(error::Error::make(http::client::error::Error::status(std::move(*answer)))
                                      .context(fmt::format("Slack refused the message with HTTP {}", status)));
    }
    http::client::Result<detail::Reply> reply = answer->json<detail::Reply>();
    if (!reply) co_return std::unexpected(error::Error::make(std::move(reply).error()));
    if (reply->ok) co_return Result<>{};
    // An answer that is not ok and names no code says nothing was posted: another try may.
    if (!reply->error) co_return std::unexpected(error::Error::msg("Slack couldn't post the message: no error code"));
    // Codes such as "ratelimited" stay plain errors that may be tried again. Any other code,
    // "channel_not_found" for example, becomes a refusal.
    if (is_retryable_error(*reply->error)) {
        co_return std::unexpected(error::Error::msg(fmt::format("Slack couldn't post the message: {}", *reply->error)));
    }
    co_return std::unexpected(refused(fmt::format("Slack refused the message: {}", *reply->error)));
}

task::Task<Result<>> post_webhook(std::string url, message::Message message) {
    std::shared_ptr<const config::Config> config = config::current();
    auto request = slack_client()
                       .post(std::move(url))
                       .secret_url()
                       .json(json::Value(message.to_json()))
                       .timeout(config->slack.timeout);
    auto sending = std::move(request).send();
    http::client::Result<http::client::Response> answer = co_await std::move(sending);
    if (!answer) co_return std::unexpected(error::Error::msg("couldn't send the message to Slack's webhook: no response arrived"));
    if (answer->successful()) co_return Result<>{};
    std::string text = fmt::format("Slack's webhook refused the message with HTTP {}: {}", answer->status(), answer->text());
    // Only answers the client classes as permanent failures become refusals. Other unsuccessful
    // statuses stay plain errors, and both kinds carry the response text.
    if (answer->is_permanent_failure()) co_return std::unexpected(refused(std::move(text)));
    co_return std::unexpected(error::Error::msg(std::move(text)));
}

// Compares the code exactly, case included, against six codes; an empty or unknown code is not
// retryable.
bool is_retryable_error(std::string_view code) noexcept {
    constexpr std::array<std::string_view, 6> kRetryable{"ratelimited",    "rate_limited",        "internal_error",
                                                         "fatal_error",    "service_unavailable", "request_timeout"};
    for (std::string_view retryable : kRetryable) {
        if (code == retryable) return true;
    }
    return false;
}

}  // namespace halvern::slack::channel
