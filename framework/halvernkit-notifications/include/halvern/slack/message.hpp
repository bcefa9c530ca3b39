#pragma once

#include <halvern/json/convert.hpp>
#include <halvern/json/value.hpp>
#include <halvern/slack/blocks.hpp>

#include <string>
#include <vector>

namespace halvern::slack::message {

/// A Slack message: a text, its Block Kit blocks, and further top-level members of the
/// chat.postMessage body (`additional`, in their order). A plain value, written once per post.
struct Message {
    std::string text;
    std::vector<blocks::Block> blocks;
    json::Object additional;

    /// {"text", "blocks" (only when there are blocks), then the additional members}; an
    /// additional "text" or "blocks" replaces that member's value where it stands.
    [[nodiscard]] json::Object to_json() const;

    /// Reads what `to_json` writes: an object with a string "text" (else "missing field `text`");
    /// an array "blocks", each element a raw block (anything else in "blocks" means no blocks);
    /// every other member additional. The additional members may come back in another order.
    [[nodiscard]] static json::Expected<Message> from_json(const json::Value& value);

    friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace halvern::slack::message

template <>
struct halvern::json::Convert<halvern::slack::message::Message> {
    static Expected<Value> to_json(const slack::message::Message& message) { return Value(message.to_json()); }
    static Expected<slack::message::Message> from_json(const Value& value) {
        return slack::message::Message::from_json(value);
    }
};
