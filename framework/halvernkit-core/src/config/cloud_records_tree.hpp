#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::config::cloud_records::detail {

/// A parsed JSON value that keeps what record reading needs and a general value type drops:
/// repeated keys, and for every value the parse events at which it began and ended, from which
/// `locate` finds its line and column in the text.
struct Node {
    enum class Type : std::uint8_t { null, boolean, number, string, array, object };
    Type type = Type::null;
    bool boolean = false;
    std::string text;                     ///< a string's contents
    std::vector<Node> items;              ///< an array's elements, or an object's member values
    std::vector<std::string> keys;        ///< an object's keys, parallel to `items`, repeats kept
    std::vector<std::size_t> key_events;  ///< the event of each key
    std::size_t begin_event = 0;
    std::size_t end_event = 0;
};

/// A place in the text: 1-based line and 1-based column in bytes.
struct Position {
    std::size_t line = 1;
    std::size_t column = 1;
};

/// Text that isn't JSON: the parser's description of the failure (never a quote of the text).
struct SyntaxError {
    std::string reason;
    Position where;
};

[[nodiscard]] std::expected<Node, SyntaxError> parse_tree(std::string_view text);

/// The byte the parser stood on when it reported `event` (for a string or a closing bracket,
/// its closing byte; for a number, the byte after it).
[[nodiscard]] Position locate(std::string_view text, std::size_t event);

/// "null", "a boolean", "a number", "a string", "an array" or "an object".
[[nodiscard]] std::string_view describe(Node::Type type) noexcept;

}  // namespace halvern::config::cloud_records::detail
