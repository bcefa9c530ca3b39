#pragma once

#include <halvern/json/error.hpp>
#include <halvern/json/value.hpp>

#include <cstddef>
#include <string_view>

namespace halvern::json {

/// What the reader does with a key that comes twice in one object.
enum class RepeatedKeys {
    /// The later value replaces the earlier one, in the earlier key's position (what browsers and
    /// most readers do, so documents mean the same here as elsewhere).
    last_wins,
    /// The text is refused with "duplicate field `{key}`", positioned at the object's end.
    reject,
};

struct ParseOptions {
    /// Arrays and objects that may be open at once; opening one more fails with "recursion limit
    /// exceeded", so hostile nesting cannot exhaust the stack of the code that walks the value.
    std::size_t max_depth = 128;
    RepeatedKeys repeated_keys = RepeatedKeys::last_wins;
};

/// Reads `text` as exactly one JSON value (RFC 8259), white space around it allowed. Strings must
/// be valid UTF-8, escapes included (no unpaired surrogates); numbers keep their exact text.
/// Failures are `ErrorKind::syntax` or, for text that stops too early, `ErrorKind::eof`, with the
/// line and column of the offending byte and one of the messages "expected value", "expected
/// `true`" (`false`, `null`), "invalid number", "expected object key string", "expected `:`",
/// "expected `,` or `}`", "expected `,` or `]`", "unterminated string", "invalid escape", "invalid
/// unicode escape", "unpaired surrogate", "control character in string", "invalid UTF-8",
/// "recursion limit exceeded", "duplicate field `{}`" or "trailing characters".
[[nodiscard]] Expected<Value> parse(std::string_view text, const ParseOptions& options = {});

}  // namespace halvern::json
