/*
 * Bounds a session's JSON text in size and nesting, so anything `encode` or `check` accepts can be
 * parsed back by `decode` under the same depth limit.
 */
#include "session/payload.hpp"

#include <halvern/json/write.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace halvern::session::payload {

// Counts brackets outside strings in one pass. A backslash skips the next character, so an escaped
// quote doesn't end a string, and unmatched closers are ignored. Example: `{"a":[1,{}]}` gives 3.
std::size_t depth_of(std::string_view text) noexcept {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

Result<> check(std::string_view text) {
    // Size is checked first, so an oversized text is never scanned.
    if (text.size() > kMaxBytes) {
        return std::unexpected(error::Error::msg(
            fmt::format("the session's data takes {} bytes of JSON, more than the {} a session holds: store less in it",
                        text.size(), kMaxBytes)));
    }
    if (std::size_t depth = depth_of(text); depth > kMaxDepth) {
        return std::unexpected(error::Error::msg(
            fmt::format("the session's data nests {} levels of arrays and objects, more than the {} it is read back "
                        "with: store flatter values in it",
                        depth, kMaxDepth)));
    }
    return {};
}

Result<std::string> encode(json::Object data) {
    std::string text = json::write(json::Value(std::move(data)));
    auto bounded = check(text);
    if (!bounded) return std::unexpected(std::move(bounded).error());
    return text;
}

json::Object decode(std::string_view text) {
    // Oversized text, malformed JSON, nesting that is too deep, or a non-object all decode to
    // empty data rather than an error.
    if (text.size() > kMaxBytes) return {};
    auto value = json::parse(text, json::ParseOptions{.max_depth = kMaxDepth});
    if (!value || !value->is_object()) return {};
    return std::move(value->as_object());
}

}  // namespace halvern::session::payload
