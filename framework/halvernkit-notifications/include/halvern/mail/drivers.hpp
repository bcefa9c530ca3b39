#pragma once

#include <halvern/config/config.hpp>
#include <halvern/config/mail.hpp>
#include <halvern/container/services/builder.hpp>
#include <halvern/error/error.hpp>
#include <halvern/mail/transport.hpp>
#include <halvern/task/task.hpp>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The mail drivers an application registers by name, and the start-up check of the mailers.
namespace halvern::mail::drivers {

/// What a driver is given to build a mailer's transport: the mailer's name and its whole entry.
struct MailerContext {
    std::string name;
    config::mail::MailTransport config;
};

/// Builds a mailer's transport, on the mailer's first send, with the application's services.
using MailDriver = std::function<task::Task<Result<std::shared_ptr<transport::Transport>>>(
    MailerContext mailer, container::services::Builder services)>;

/// The registered drivers: driver name → shared factory. A driver registered under a built-in
/// transport's name ("log", "resend", "ses", "failover") replaces it for every mailer of that kind.
class MailDrivers {
public:
    /// Registers (or replaces) the driver `name`.
    MailDrivers& register_driver(std::string name, MailDriver driver);
    [[nodiscard]] bool contains(std::string_view name) const;
    /// The driver `name`, or nullptr.
    [[nodiscard]] std::shared_ptr<const MailDriver> find(std::string_view name) const;

private:
    std::map<std::string, std::shared_ptr<const MailDriver>, std::less<>> drivers_;
};

/// The start-up check; the first problem found is the answer: the default mailer is defined,
/// every driver mailer's driver is registered, no failover mailer reaches itself, is empty or
/// names an undefined mailer (mailers in name order), and the mail queue connection is configured.
/// Answers the drivers on success.
[[nodiscard]] std::expected<MailDrivers, std::string> check_mailers(MailDrivers drivers, const config::Config& config);

/// The failover chain below mailer `name`; `path` holds the failover mailers being checked above it.
[[nodiscard]] std::optional<std::string> check_failover(
    std::string_view name, const std::map<std::string, config::mail::MailTransport, std::less<>>& mailers,
    std::vector<std::string>& path);

}  // namespace halvern::mail::drivers
