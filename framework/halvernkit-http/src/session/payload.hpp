#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/value.hpp>

#include <cstddef>
#include <string>
#include <string_view>

// A session's data as the text its store or cookie keeps. The writer refuses what the reader
// would not read back, so a session never turns empty on its next request.
namespace halvern::session::payload {

/// Arrays and objects open at once that a session's text may hold, its own object and the cookie
/// driver's envelope counted: the JSON reader's bound, which the readers use.
inline constexpr std::size_t kMaxDepth = json::ParseOptions{}.max_depth;
/// Bytes of JSON a session's text may take.
inline constexpr std::size_t kMaxBytes = 1024 * 1024;

/// Arrays and objects open at once in the JSON `text` at its deepest: 0 for a scalar, 1 for
/// `{}`. Runs in constant space.
[[nodiscard]] std::size_t depth_of(std::string_view text) noexcept;

/// Succeeds when `text` is within both bounds, else the error that names the bound it passes.
[[nodiscard]] Result<> check(std::string_view text);
/// The JSON text of a store's session data, within the bounds.
[[nodiscard]] Result<std::string> encode(json::Object data);
/// The session data of a store's `text`; empty when the text isn't a JSON object within the bounds.
[[nodiscard]] json::Object decode(std::string_view text);

}  // namespace halvern::session::payload
