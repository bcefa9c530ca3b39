#pragma once

#include <halvern/config/aws_credentials.hpp>
#include <halvern/config/env.hpp>
#include <halvern/mail/address.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvern::config::mail {

using halvern::mail::address::Address;

/// The sender of mail that sets none, until `MAIL_FROM_ADDRESS` names one.
inline constexpr std::string_view kDefaultFromAddress = "hello@example.com";
inline constexpr std::string_view kResendBaseUrl = "https://api.resend.com";

/// The Resend e-mail API. An empty key is refused by the transport when it sends.
struct ResendSettings {
    std::string api_key;
    std::string base_url{kResendBaseUrl};
    std::chrono::seconds timeout{10};
    bool operator==(const ResendSettings&) const = default;
};

/// Amazon SES.
struct SesSettings {
    std::optional<std::string> region;
    std::optional<std::string> endpoint;
    std::optional<AwsCredentials> credentials;
    std::optional<std::string> configuration_set;
    bool operator==(const SesSettings&) const = default;
};

/// Mail written to the log instead of being sent.
struct LogTransport {
    bool operator==(const LogTransport&) const = default;
};
/// Tries the named mailers in order.
struct FailoverTransport {
    std::vector<std::string> mailers;
    bool operator==(const FailoverTransport&) const = default;
};
/// A mailer served by a mail driver that the application registers under `driver`.
struct CustomTransport {
    std::string driver;
    bool operator==(const CustomTransport&) const = default;
};

/// The transport of one mailer, with its settings.
struct MailTransport {
    std::variant<ResendSettings, SesSettings, LogTransport, FailoverTransport, CustomTransport> kind;

    /// "resend", "ses", "log", "failover", or a custom mailer's driver name.
    [[nodiscard]] std::string_view as_str() const noexcept;
    bool operator==(const MailTransport&) const = default;
};

/// The default mailer, the sender, the queue of mail deliveries, the templates' logo and every
/// named mailer. A default-constructed value holds the defaults.
struct Mail {
    std::string mailer = "log";  ///< the default mailer's name
    Address from = Address(std::string(kDefaultFromAddress)).with_name("Halvern");
    std::optional<std::string> queue_connection;
    std::optional<std::string> queue;
    std::optional<std::string> logo_url;
    std::map<std::string, MailTransport, std::less<>> mailers = default_mailers();

    /// `MAIL_*`, `APP_NAME` for the sender's name, the Resend key and the SES keys. Every key is
    /// text, so nothing is ever recorded as a problem; names that lead nowhere are the mail
    /// manager's to report.
    [[nodiscard]] static Mail from_env(env::Reading& env);
    /// "failover" (over resend, then ses), "log", "resend", "ses".
    [[nodiscard]] static std::map<std::string, MailTransport, std::less<>> default_mailers();

    bool operator==(const Mail&) const = default;
};

}  // namespace halvern::config::mail
