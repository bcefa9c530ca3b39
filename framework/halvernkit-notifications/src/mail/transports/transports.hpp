#pragma once

#include <halvern/container/lazy.hpp>
#include <halvern/mail/drivers.hpp>
#include <halvern/mail/mailer.hpp>
#include <halvern/mail/transport.hpp>

#include <string>
#include <vector>

// The built-in transports other than Resend's; the mail manager builds them.
namespace halvern::mail::transport {

/// Writes the e-mail to the log: "Mail logged" (INFO) without its bodies, which go to DEBUG.
class LogTransport final : public Transport {
public:
    task::Task<Result<SentMail>> send(const email::Email& email) const override;
};

/// A placeholder for Amazon SES: every send fails with "mailer `{}` needs the `ses` feature".
class SesTransport final : public Transport {
public:
    explicit SesTransport(std::string mailer) : mailer_(std::move(mailer)) {}
    task::Task<Result<SentMail>> send(const email::Email& email) const override;

private:
    std::string mailer_;
};

/// Tries its members in order, each in a span of its own, until one accepts the e-mail; the last
/// member's error when none does. Holds at least one member.
class FailoverTransport final : public Transport {
public:
    FailoverTransport(std::string mailer, std::vector<Mailer> members)
        : mailer_(std::move(mailer)), members_(std::move(members)) {}
    task::Task<Result<SentMail>> send(const email::Email& email) const override;

private:
    std::string mailer_;
    std::vector<Mailer> members_;
};

/// A mailer served by a registered driver: the transport is built on the first send and kept;
/// a failed build ("failed to create mailer `{}`: ...") is tried again on the next send.
class DriverTransport final : public Transport {
public:
    DriverTransport(drivers::MailerContext mailer, std::shared_ptr<const drivers::MailDriver> driver,
                    container::services::Builder services);
    task::Task<Result<SentMail>> send(const email::Email& email) const override;

private:
    container::lazy::Lazy<Transport> built_;
};

}  // namespace halvern::mail::transport
