#pragma once

#include <optional>
#include <string>
#include <utility>

namespace halvern::sms {

/// One text message. Its id names it in logs and spans and is the provider's idempotency key,
/// so a retried delivery repeats it.
class SmsMessage {
public:
    SmsMessage(std::string id, std::string to, std::string text, std::optional<std::string> from = std::nullopt)
        : id_(std::move(id)), to_(std::move(to)), text_(std::move(text)), from_(std::move(from)) {}

    [[nodiscard]] const std::string& id() const noexcept { return id_; }
    [[nodiscard]] const std::string& to() const noexcept { return to_; }
    [[nodiscard]] const std::string& text() const noexcept { return text_; }
    /// The sender number; none leaves it to the provider (for Telnyx, a messaging profile).
    [[nodiscard]] const std::optional<std::string>& from() const noexcept { return from_; }

    friend bool operator==(const SmsMessage&, const SmsMessage&) = default;

private:
    std::string id_;
    std::string to_;
    std::string text_;
    std::optional<std::string> from_;
};

/// A message the sender took: the provider's id for it, none from the log sender.
struct SentSms {
    std::optional<std::string> provider_message_id;

    friend bool operator==(const SentSms&, const SentSms&) = default;
};

}  // namespace halvern::sms
