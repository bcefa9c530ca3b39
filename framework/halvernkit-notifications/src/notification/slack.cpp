/*
 * Delivers a Slack notification by handing its route's destination and message to the Slack
 * channel. The payload converts to and from JSON as a two-element array of route, then message,
 * and each conversion error is tagged with its element's index.
 */
#include <halvern/notification/slack.hpp>

#include <halvern/queue/declare.hpp>

namespace halvern::notification {

task::Task<Result<>> Slack::deliver(Payload payload) {
    auto sending = slack::channel::send(std::move(payload.route.destination), std::move(payload.message));
    co_return co_await std::move(sending);
}

}  // namespace halvern::notification

namespace halvern::json {

Expected<Value> Convert<notification::Slack::Payload>::to_json(const notification::Slack::Payload& payload) {
    Expected<Value> route = Convert<slack::channel::Route>::to_json(payload.route);
    if (!route) return std::unexpected(std::move(route).error().in_element(0));
    return Value(Array{std::move(*route), Value(payload.message.to_json())});
}

Expected<notification::Slack::Payload> Convert<notification::Slack::Payload>::from_json(const Value& value) {
    const Array* array = value.if_array();
    if (array == nullptr) return std::unexpected(Error::invalid_type(value, "a tuple of size 2"));
    // The length is checked before indexing, so [route] fails here instead of reading past the
    // array, and [route, message, extra] fails instead of dropping the extra member.
    if (array->size() != 2) return std::unexpected(Error::invalid_length(array->size(), "a tuple of size 2"));
    Expected<slack::channel::Route> route = Convert<slack::channel::Route>::from_json((*array)[0]);
    if (!route) return std::unexpected(std::move(route).error().in_element(0));
    // The message is parsed with its blocks kept as raw JSON.
    Expected<slack::message::Message> message = slack::message::Message::from_json((*array)[1]);
    if (!message) return std::unexpected(std::move(message).error().in_element(1));
    return notification::Slack::Payload{std::move(*route), std::move(*message)};
}

}  // namespace halvern::json

HALVERN_JOB(halvern::notification::ChannelDeliver<halvern::notification::Slack>)
