#pragma once

#include <optional>
#include <string>
#include <string_view>

// Base64 of byte strings (held in `std::string`). The decoders are strict: only the canonical
// text of some bytes decodes, so one payload has exactly one spelling.
namespace halvern::crypt::base64 {

/// Standard base64 (RFC 4648 section 4: "+", "/", "=" padding).
[[nodiscard]] std::string encode(std::string_view bytes);
/// Appends the standard base64 of `bytes` to `out`.
void encode_to(std::string& out, std::string_view bytes);

/// The bytes of standard base64 text, or none: the length must be a multiple of 4, "=" may only
/// pad the last group (one or two of them), and the bits the padding leaves over must be zero.
/// No white space or line breaks are accepted.
[[nodiscard]] std::optional<std::string> decode(std::string_view text);
/// `decode` into `out` (replacing its contents); false when the text doesn't decode.
[[nodiscard]] bool decode_to(std::string& out, std::string_view text);

/// URL-safe base64 without padding (RFC 4648 section 5: "-", "_").
[[nodiscard]] std::string encode_url(std::string_view bytes);
/// The bytes of URL-safe unpadded base64, or none: no "=", no length of 4n+1, and zero bits left
/// over.
[[nodiscard]] std::optional<std::string> decode_url(std::string_view text);

}  // namespace halvern::crypt::base64
