#include <halvern/sms/message.hpp>

#include <halvern/crypt/decrypt.hpp>

namespace halvern::sms::message {

Result<std::string> seal(const crypt::Encrypter& encrypter, const SmsMessage& message) {
    json::Expected<std::string> text =
        json::to_json_text(Sealed{message.id(), message.from(), message.to(), message.text()});
    if (!text) return std::unexpected(error::Error::make(std::move(text).error()));
    auto sealed = encrypter.encrypt_string(*text);
    if (!sealed) return std::unexpected(error::Error::make(sealed.error()));
    return std::move(*sealed);
}

Result<SmsMessage> open(std::string_view sealed, std::source_location location) {
    Result<Sealed> opened = crypt::decrypt<Sealed>(sealed, location);
    if (!opened) return std::unexpected(std::move(opened).error());
    return SmsMessage(std::move(opened->id), std::move(opened->to), std::move(opened->text), std::move(opened->from));
}

}  // namespace halvern::sms::message
