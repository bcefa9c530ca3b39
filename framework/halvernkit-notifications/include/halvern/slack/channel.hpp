#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/json/record.hpp>
#include <halvern/json/tagged.hpp>
#include <halvern/slack/message.hpp>
#include <halvern/task/task.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

// Posting a Slack message to a channel (chat.postMessage with a bot token) or to an incoming
// webhook, on one process-wide client, and turning Slack's answer into delivered, refused (a
// `queue::delivery::Refused`, or a client status error from 400 to 499 other than 408, 409 and
// 429) or an error to try again. One attempt per call; nothing is logged.
namespace halvern::slack::channel {

/// Where a message goes: JSON {"type": "channel", "channel", "token" (null or absent: none)} or
/// {"type": "webhook", "url"}, members in any order.
struct Destination {
    struct Channel {
        std::string channel;
        /// Overrides `SLACK_BOT_TOKEN`, also when empty.
        std::optional<std::string> token;

        static constexpr std::string_view json_name = "variant Destination::Channel";
        static constexpr std::string_view json_tag_value = "channel";
        static constexpr auto json_fields() {
            return std::tuple{json::field("channel", &Channel::channel), json::field("token", &Channel::token)};
        }
        friend bool operator==(const Channel&, const Channel&) = default;
    };
    struct Webhook {
        std::string url;

        static constexpr std::string_view json_name = "variant Destination::Webhook";
        static constexpr std::string_view json_tag_value = "webhook";
        static constexpr auto json_fields() { return std::tuple{json::field("url", &Webhook::url)}; }
        friend bool operator==(const Webhook&, const Webhook&) = default;
    };

    std::variant<Channel, Webhook> value;

    static constexpr std::string_view json_name = "Destination";
    static constexpr std::string_view json_tag = "type";
    static constexpr auto json_variant = &Destination::value;
    friend bool operator==(const Destination&, const Destination&) = default;
};

/// One destination; its JSON is the destination's.
struct Route {
    Destination destination;

    friend bool operator==(const Route&, const Route&) = default;
};

/// The Web API method that posts to channels, on Slack's public host.
inline constexpr std::string_view kPostMessageUrl = "https://slack.com/api/chat.postMessage";

/// `post_message` for a channel, `post_webhook` for a webhook.
[[nodiscard]] task::Task<Result<>> send(Destination destination, message::Message message);

/// Posts `message` with "channel" set (in place, else last) and the route's token, else the
/// configured bot token, as bearer token; no token anywhere fails before any request.
[[nodiscard]] task::Task<Result<>> post_message(std::string channel, std::optional<std::string> token,
                                                message::Message message);

/// Posts `message` to the webhook `url`, whose path is its credential and never shows. A 2xx
/// answer is delivered whatever its body.
[[nodiscard]] task::Task<Result<>> post_webhook(std::string url, message::Message message);

/// Whether Slack's error code is one after which another try may pass: "ratelimited",
/// "rate_limited", "internal_error", "fatal_error", "service_unavailable", "request_timeout".
[[nodiscard]] bool is_retryable_error(std::string_view code) noexcept;

}  // namespace halvern::slack::channel

/// A route is read from its destination's object, or from the array of the destination's kind
/// and its members in order (["channel", channel, token], ["webhook", url]).
template <>
struct halvern::json::Convert<halvern::slack::channel::Route> {
    static Expected<Value> to_json(const slack::channel::Route& route) {
        return Convert<slack::channel::Destination>::to_json(route.destination);
    }
    static Expected<slack::channel::Route> from_json(const Value& value);
};
