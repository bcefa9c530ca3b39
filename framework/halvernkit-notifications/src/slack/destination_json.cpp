/*
 * Reads a Slack route from JSON in either of two forms. An object goes to the Destination
 * converter. In an array, the first element names the variant and the rest holds that variant's
 * members.
 */
#include <halvern/slack/channel.hpp>

namespace halvern::json {

namespace {

using slack::channel::Destination;

// The array form: the kind, then that kind's members as the record's own array form.
Expected<Destination> destination_from_array(const Array& array) {
    // An empty array has no tag and fails with length 0; a first element that is not a string
    // fails at element 0.
    if (array.empty()) return std::unexpected(Error::invalid_length(0, "internally tagged enum Destination"));
    const std::string* kind = array.front().if_string();
    if (kind == nullptr) return std::unexpected(Error::invalid_type(array.front(), "variant identifier").in_element(0));
    // For [tag, a, b], the members are [a, b], passed to the variant's converter as an array.
    Value members(Array(array.begin() + 1, array.end()));
    if (*kind == Destination::Channel::json_tag_value) {
        Expected<Destination::Channel> channel = Convert<Destination::Channel>::from_json(members);
        if (!channel) return std::unexpected(std::move(channel).error());
        return Destination{std::move(*channel)};
    }
    if (*kind == Destination::Webhook::json_tag_value) {
        Expected<Destination::Webhook> webhook = Convert<Destination::Webhook>::from_json(members);
        if (!webhook) return std::unexpected(std::move(webhook).error());
        return Destination{std::move(*webhook)};
    }
    // The object form names the same variants in its refusal.
    return Convert<Destination>::from_json(Object{{"type", *kind}});
}

}  // namespace

Expected<slack::channel::Route> Convert<slack::channel::Route>::from_json(const Value& value) {
    Expected<Destination> destination =
        value.is_array() ? destination_from_array(value.as_array()) : Convert<Destination>::from_json(value);
    if (!destination) return std::unexpected(std::move(destination).error());
    return slack::channel::Route{std::move(*destination)};
}

}  // namespace halvern::json
