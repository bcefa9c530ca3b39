#include <halvern/slack/channel.hpp>

#include <halvern/overloaded.hpp>

#include <fmt/format.h>

// The destination's JSON: internally tagged on "type", or an array of the kind and its members.
namespace halvern::json {

namespace {

using slack::channel::Destination;

constexpr std::string_view kDestinationExpected = "internally tagged enum Destination";

Expected<Destination> destination_of(std::string_view kind, const Value* channel, const Value* token,
                                     const Value* url) {
    if (kind == "channel") {
        if (channel == nullptr) return std::unexpected(Error::missing_field("channel"));
        Expected<std::string> name = Convert<std::string>::from_json(*channel);
        if (!name) return std::unexpected(std::move(name).error().in_member("channel"));
        std::optional<std::string> chosen;
        if (token != nullptr) {
            Expected<std::optional<std::string>> read = Convert<std::optional<std::string>>::from_json(*token);
            if (!read) return std::unexpected(std::move(read).error().in_member("token"));
            chosen = std::move(*read);
        }
        return Destination{Destination::Channel{std::move(*name), std::move(chosen)}};
    }
    if (url == nullptr) return std::unexpected(Error::missing_field("url"));
    Expected<std::string> address = Convert<std::string>::from_json(*url);
    if (!address) return std::unexpected(std::move(address).error().in_member("url"));
    return Destination{Destination::Webhook{std::move(*address)}};
}

Expected<std::string> destination_kind(const Value& tag) {
    const std::string* kind = tag.if_string();
    if (kind == nullptr) return std::unexpected(Error::invalid_type(tag, "variant identifier"));
    if (*kind != "channel" && *kind != "webhook") {
        return std::unexpected(Error::custom(fmt::format("unknown variant `{}`, expected `channel` or `webhook`", *kind)));
    }
    return *kind;
}

}  // namespace

Expected<Value> Convert<Destination>::to_json(const Destination& destination) {
    return std::visit(Overloaded{
                          [](const Destination::Channel& channel) {
                              Value token = channel.token ? Value(*channel.token) : Value();
                              return Value(Object{{"type", "channel"}, {"channel", channel.channel}, {"token", std::move(token)}});
                          },
                          [](const Destination::Webhook& webhook) {
                              return Value(Object{{"type", "webhook"}, {"url", webhook.url}});
                          },
                      },
                      destination.value);
}

Expected<Destination> Convert<Destination>::from_json(const Value& value) {
    if (const Object* object = value.if_object()) {
        const Value* tag = object->find("type");
        if (tag == nullptr) return std::unexpected(Error::missing_field("type"));
        Expected<std::string> kind = destination_kind(*tag);
        if (!kind) return std::unexpected(std::move(kind).error().in_member("type"));
        return destination_of(*kind, object->find("channel"), object->find("token"), object->find("url"));
    }
    if (const Array* array = value.if_array()) {
        if (array->empty()) return std::unexpected(Error::invalid_length(0, kDestinationExpected));
        Expected<std::string> kind = destination_kind(array->front());
        if (!kind) return std::unexpected(std::move(kind).error().in_element(0));
        std::size_t expected = *kind == "channel" ? 3 : 2;
        if (array->size() != expected) {
            return std::unexpected(Error::invalid_length(
                array->size() - 1, *kind == "channel" ? "struct variant Destination::Channel with 2 elements"
                                                      : "struct variant Destination::Webhook with 1 element"));
        }
        if (*kind == "channel") return destination_of(*kind, &(*array)[1], &(*array)[2], nullptr);
        return destination_of(*kind, nullptr, nullptr, &(*array)[1]);
    }
    return std::unexpected(Error::invalid_type(value, kDestinationExpected));
}

}  // namespace halvern::json
