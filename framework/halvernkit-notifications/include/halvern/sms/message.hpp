#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/record.hpp>
#include <halvern/sms/sms_message.hpp>

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>

// The sealed form of an SMS message inside its delivery job.
namespace halvern::sms::message {

/// The JSON of a sealed message: {"id", "from" (null or absent: none), "to", "text"}, or the
/// array of the four in that order.
struct Sealed {
    std::string id;
    std::optional<std::string> from;
    std::string to;
    std::string text;

    static constexpr std::string_view json_name = "Sealed";
    static constexpr auto json_fields() {
        return std::tuple{json::field("id", &Sealed::id), json::field("from", &Sealed::from),
                          json::field("to", &Sealed::to), json::field("text", &Sealed::text)};
    }
};

/// The message a sealed text holds, opened with the current application's encrypter: its key
/// error, the encrypter's error, or "Could not decrypt the data." for plaintext that isn't a
/// `Sealed`.
[[nodiscard]] Result<SmsMessage> open(std::string_view sealed,
                                      std::source_location location = std::source_location::current());

}  // namespace halvern::sms::message
