#pragma once

#include <halvern/config/sms.hpp>
#include <halvern/error/error.hpp>
#include <halvern/sms/sms_message.hpp>
#include <halvern/task/task.hpp>

#include <optional>
#include <string>

namespace halvern::config {
struct Config;
}

// Sending one SMS through a configured sender, and the start-up check of the SMS section.
namespace halvern::sms {

/// Sends `message` through the sender `name` (settings `sender`) inside the DEBUG span "sms"
/// (target `halvern::sms`, `otel.name` "sms.send"): its `otel.status_code` is "error" on
/// failure, its `sms.provider.message_id` the provider's id on success, and a success is logged
/// at DEBUG as "SMS sent". Errors are the driver's, unchanged.
[[nodiscard]] task::Task<Result<SentSms>> send(std::string name, config::sms::Sender sender, SmsMessage message);

/// The `log` driver: "SMS logged" at INFO (id, from, to) and the text only at DEBUG ("SMS logged
/// text"), so logs at INFO never hold message texts. Never fails; no provider id.
[[nodiscard]] SentSms log_message(const SmsMessage& message);

/// The SMS section's problem, or none: "default SMS sender `{}` isn't defined", else "SMS queue
/// connection `{}` isn't configured" for a connection the queue section doesn't name.
[[nodiscard]] std::optional<std::string> senders_from_config(const config::Config& config);

}  // namespace halvern::sms
