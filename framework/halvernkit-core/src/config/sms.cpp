/*
 * Builds SMS settings and looks up senders by name. from_env reads the default sender, the from
 * number, queue placement and the Telnyx profile and key, and stores the result as the telnyx
 * sender. Sms::sender returns a reference to a stored sender, or an internal error that names the
 * missing sender.
 */
#include <halvern/config/sms.hpp>

#include <fmt/format.h>

namespace halvern::config::sms {

Sms Sms::from_env(env::Reading& env) {
    Sms sms;
    if (auto sender = env::read_text(env, "SMS_SENDER")) sms.default_ = std::move(*sender);
    sms.from = env::read_text(env, "SMS_FROM");
    sms.queue_connection = env::read_text(env, "SMS_QUEUE_CONNECTION");
    sms.queue = env::read_text(env, "SMS_QUEUE");
    TelnyxSender telnyx;
    telnyx.messaging_profile_id = env::read_text(env, "TELNYX_MESSAGING_PROFILE_ID");
    auto key = env::read_text(env, "TELNYX_KEY");
    if (!key) key = env::read_text(env, "TELNYX_API_KEY");
    // TELNYX_KEY wins over TELNYX_API_KEY; with neither set, the key is an empty string, not
    // absent.
    telnyx.api_key = key.value_or(std::string());
    // insert_or_assign replaces any telnyx entry already there.
    sms.senders.insert_or_assign("telnyx", Sender(std::move(telnyx)));
    return sms;
}

Result<std::reference_wrapper<const Sender>> Sms::sender(std::string_view name) const {
    // The returned reference stays valid only while this Sms keeps that entry in senders.
    const auto it = senders.find(std::string(name));
    // The error records this place, the same for every caller.
    if (it == senders.end()) return std::unexpected(error::Error::internal(fmt::format("SMS sender `{}` isn't defined", name)));
    return std::cref(it->second);
}

}  // namespace halvern::config::sms
