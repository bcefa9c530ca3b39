#pragma once

#include <halvern/config/sms.hpp>
#include <halvern/error/error.hpp>
#include <halvern/json/record.hpp>
#include <halvern/sms/sms_message.hpp>
#include <halvern/task/task.hpp>

#include <string>
#include <string_view>
#include <tuple>

// The `telnyx` SMS driver: one JSON POST to the messaging API's "/v2/messages".
namespace halvern::sms::telnyx {

/// The message a success answer describes: "data" holds its "id".
struct Data {
    std::string id;

    static constexpr std::string_view json_name = "Data";
    static constexpr auto json_fields() { return std::tuple{json::field("id", &Data::id)}; }
};

/// The success answer's body.
struct Created {
    Data data;

    static constexpr std::string_view json_name = "Created";
    static constexpr auto json_fields() { return std::tuple{json::field("data", &Created::data)}; }
};

/// Sends `message` with the sender's settings, its id as the "Idempotency-Key", on a
/// process-wide client that follows no redirects and makes one attempt. A missing API key or
/// sender number fails before any request; no answer is "couldn't send the SMS to Telnyx"
/// caused by the client's error; an answer other than 2xx is Telnyx's `Rejection` (status 500),
/// refused for a 409 without the error code "10036".
[[nodiscard]] task::Task<Result<SentSms>> send(config::sms::TelnyxSender settings, SmsMessage message);

}  // namespace halvern::sms::telnyx
