#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/notification/channel.hpp>
#include <halvern/slack/channel.hpp>
#include <halvern/slack/message.hpp>
#include <halvern/task/task.hpp>
#include <halvern/type_name.hpp>

#include <string_view>

namespace halvern::notification {

/// The Slack channel: a route and a message per delivery, queued as "halvern.slack.deliver.v1".
struct Slack {
    /// JSON [route, message].
    struct Payload {
        slack::channel::Route route;
        slack::message::Message message;

        friend bool operator==(const Payload&, const Payload&) = default;
    };

    static constexpr std::string_view job_name = "halvern.slack.deliver.v1";

    /// `slack::channel::send` of the payload's destination and message.
    [[nodiscard]] static task::Task<Result<>> deliver(Payload payload);
};

}  // namespace halvern::notification

template <>
struct halvern::json::Convert<halvern::notification::Slack::Payload> {
    static Expected<Value> to_json(const notification::Slack::Payload& payload);
    static Expected<notification::Slack::Payload> from_json(const Value& value);
};

/// The Slack delivery job's payload as the job registry names it: `__Deliver` is a name C++
/// reserves, so the type is `ChannelDeliver`, and the registry keeps the established name.
template <>
constexpr std::string_view halvern::type_name<halvern::notification::ChannelDeliver<halvern::notification::Slack>>() noexcept {
    return "halvern::notification::__Deliver<halvern::notification::Slack>";
}
