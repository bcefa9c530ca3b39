#pragma once

#include <halvern/config/env.hpp>
#include <halvern/error/error.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace halvern::config::sms {

inline constexpr std::string_view kTelnyxBaseUrl = "https://api.telnyx.com";

/// The Telnyx messaging API. Made from an API key alone: the public origin, no messaging
/// profile, a 10-second timeout.
struct TelnyxSender {
    std::string api_key;
    std::string base_url{kTelnyxBaseUrl};
    std::optional<std::string> messaging_profile_id;
    env::Seconds timeout{10};
    bool operator==(const TelnyxSender&) const = default;
};

/// Writes messages to the log instead of sending them (no settings).
struct LogSender {
    bool operator==(const LogSender&) const = default;
};

using Sender = std::variant<TelnyxSender, LogSender>;

/// The default SMS sender, the sender number, the delivery queue and every named sender.
/// Default-constructed: "log" by default, no number or queue, the senders "log" and "telnyx"
/// (empty API key).
struct Sms {
    std::string default_ = "log";
    std::optional<std::string> from;
    std::optional<std::string> queue_connection;
    std::optional<std::string> queue;
    std::map<std::string, Sender> senders{{"log", LogSender{}}, {"telnyx", TelnyxSender{}}};

    /// `SMS_SENDER`, `SMS_FROM`, `SMS_QUEUE_CONNECTION`, `SMS_QUEUE`, and the Telnyx sender from
    /// `TELNYX_MESSAGING_PROFILE_ID` and `TELNYX_KEY` (else `TELNYX_API_KEY`). Records no problems.
    [[nodiscard]] static Sms from_env(env::Reading& env);

    /// The named sender (a reference into this section), or an internal error (status 500)
    /// "SMS sender `{}` isn't defined".
    [[nodiscard]] Result<std::reference_wrapper<const Sender>> sender(std::string_view name) const;

    bool operator==(const Sms&) const = default;
};

}  // namespace halvern::config::sms
