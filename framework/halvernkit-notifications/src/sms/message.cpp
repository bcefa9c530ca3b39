/*
 * Opens a sealed SMS payload by decrypting it into a Sealed record, then rebuilds an SmsMessage
 * from that record's id, recipient, text and sender fields.
 */
#include <halvern/sms/message.hpp>

#include <halvern/crypt/decrypt.hpp>

namespace halvern::sms::message {

Result<SmsMessage> open(std::string_view sealed, std::source_location location) {
    Result<Sealed> opened = crypt::decrypt<Sealed>(sealed, location);
    // A decryption failure is passed through unchanged, so the caller sees the crypt error itself.
    if (!opened) return std::unexpected(std::move(opened).error());
    return SmsMessage(std::move(opened->id), std::move(opened->to), std::move(opened->text), std::move(opened->from));
}

}  // namespace halvern::sms::message
