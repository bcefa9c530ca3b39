#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::config::app {
struct App;
}

// Signed URLs: a "signature" query parameter holding the hexadecimal HMAC-SHA256 of the URL under
// one of the application's keys, and an optional "expires" after which the URL is refused. The
// module is `signed_url` because `signed` is a C++ keyword.
namespace halvern::routing::signed_url {

enum class Outcome { invalid, expired, valid };

/// Checks the URL made of `root_url`, `path` and the raw `query` (without "?") against the
/// application's current and previous keys at `now` (whole seconds since the epoch). Parameters
/// named in the settings' ignore list or in `ignore` take no part in the signed text. Two
/// "signature" or two "expires" parameters, an expiry that isn't an unsigned decimal number, or
/// a signature no key accepts make it invalid; an expiry before `now` expired. A name in
/// `always_signed` stays signed whatever the settings' ignore list says. Never fails.
[[nodiscard]] Outcome check(const config::app::App& app, std::string_view root_url, std::string_view path,
                            std::string_view query, const std::vector<std::string>& ignore, std::uint64_t now,
                            const std::vector<std::string>& always_signed = {});

/// The text a signature covers: the root in lower case (ASCII) without a default port, the path,
/// no trailing "/", and "?" with the kept query segments as received, when there are any. A
/// signer writes the same text and appends "signature" with its HMAC-SHA256.
[[nodiscard]] std::string signed_text(std::string_view root_url, std::string_view path,
                                      const std::vector<std::string_view>& segments);

/// `time` in whole seconds since the epoch; 0 before it.
[[nodiscard]] std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point time) noexcept;

}  // namespace halvern::routing::signed_url
