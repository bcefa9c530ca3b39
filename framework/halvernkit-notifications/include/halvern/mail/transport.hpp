#pragma once

#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <optional>
#include <string>

namespace halvern::mail::email {
class Email;
}

// The one operation every way of sending mail offers.
namespace halvern::mail::transport {

/// A send the provider accepted: its id for the e-mail, when it gives one.
struct SentMail {
    std::optional<std::string> provider_message_id;
    bool operator==(const SentMail&) const = default;
};

/// A way of sending e-mail (log, Resend, failover, an application's driver). Shared between tasks
/// and mailers: every implementation is safe to use from several tasks at once. `send` borrows the
/// e-mail until the task it returns ends.
class Transport {
public:
    virtual ~Transport() = default;
    [[nodiscard]] virtual task::Task<Result<SentMail>> send(const email::Email& email) const = 0;
};

}  // namespace halvern::mail::transport
