#pragma once

#include <halvern/json/record.hpp>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace halvern::broadcast {

/// One broadcast: the event name subscribers receive, the channels to publish on (in order), the
/// payload as JSON text, and the socket id of a connection that must not receive it (none: every
/// subscriber does). Its JSON form is an object of the four keys in this order, "socket" null for
/// none; reading also takes an array of the four values, or an object without "socket".
struct Message {
    std::string name;
    std::vector<std::string> channels;
    std::string data;
    std::optional<std::string> socket;

    static constexpr std::string_view json_name = "Message";
    static constexpr auto json_fields() {
        return std::tuple{json::field("name", &Message::name), json::field("channels", &Message::channels),
                          json::field("data", &Message::data), json::field("socket", &Message::socket)};
    }

    bool operator==(const Message&) const = default;
};

}  // namespace halvern::broadcast
