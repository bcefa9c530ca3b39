/*
 * Converts a Slack message to and from a JSON object made of text, optional blocks and any further
 * members, which are kept as they are.
 */
#include <halvern/slack/message.hpp>

namespace halvern::slack::message {

json::Object Message::to_json() const {
    json::Object object;
    object.reserve(2 + additional.size());
    object.insert_or_assign("text", text);
    if (!blocks.empty()) {
        json::Array array;
        array.reserve(blocks.size());
        for (const blocks::Block& block : blocks) array.push_back(block.to_json());
        object.insert_or_assign("blocks", std::move(array));
    }
    // Additional members are inserted last, so one named "text" or "blocks" overrides the field
    // written above.
    for (const json::Member& member : additional) object.insert_or_assign(member.key, member.value);
    return object;
}

json::Expected<Message> Message::from_json(const json::Value& value) {
    const json::Object* object = value.if_object();
    if (object == nullptr) return std::unexpected(json::Error::invalid_type(value, "struct Message"));
    json::Object rest = *object;
    std::optional<json::Value> text = rest.take("text");
    // A text of the wrong type is reported as missing, just like an absent one.
    if (!text || !text->is_string()) return std::unexpected(json::Error::missing_field("text"));
    Message message;
    message.text = std::move(*text->if_string());
    if (std::optional<json::Value> blocks = rest.take("blocks")) {
        // Blocks are kept as raw JSON without being checked. A "blocks" member that is not an
        // array is dropped, because take has already removed it from rest.
        if (json::Array* array = blocks->if_array()) {
            message.blocks.reserve(array->size());
            for (json::Value& block : *array) message.blocks.emplace_back(blocks::Raw{std::move(block)});
        }
    }
    message.additional = std::move(rest);
    return message;
}

}  // namespace halvern::slack::message
