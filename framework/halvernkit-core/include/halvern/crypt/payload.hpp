#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvern::crypt {

/// The record inside every encrypted payload: four texts, written in this order. `iv` and
/// `value` are the base64 IV (or GCM nonce) and ciphertext; `mac` is the hexadecimal
/// HMAC-SHA256 of the `iv` text followed by the `value` text for CBC and empty for GCM; `tag` is
/// the base64 GCM tag and empty for CBC.
struct Payload {
    std::string iv;
    std::string value;
    std::string mac;
    std::string tag;

    /// The compact JSON object {"iv", "value", "mac", "tag"}.
    [[nodiscard]] std::string to_json() const;
    /// Reads the JSON object: `iv`, `value` and `mac` are required strings, `tag` an optional
    /// string (absent reads as empty); other keys are ignored, and a key given twice, text that
    /// isn't JSON or an object of another shape gives none.
    [[nodiscard]] static std::optional<Payload> from_json(std::string_view text);

    friend bool operator==(const Payload&, const Payload&) = default;
};

}  // namespace halvern::crypt
