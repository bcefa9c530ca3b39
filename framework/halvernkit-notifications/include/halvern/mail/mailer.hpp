#pragma once

#include <halvern/error/error.hpp>
#include <halvern/mail/email.hpp>
#include <halvern/mail/transport.hpp>
#include <halvern/task/task.hpp>

#include <memory>
#include <string>

namespace halvern::mail {

/// One mailer, ready to send: its name, its transport's name and the transport. Copies share all
/// three; a failover mailer's members are the mailers registered under their own names.
class Mailer {
public:
    Mailer(std::string name, std::string transport_name, std::shared_ptr<const transport::Transport> transport)
        : name_(std::make_shared<const std::string>(std::move(name))),
          transport_name_(std::make_shared<const std::string>(std::move(transport_name))),
          transport_(std::move(transport)) {}

    [[nodiscard]] const std::string& name() const noexcept { return *name_; }
    [[nodiscard]] const std::string& transport_name() const noexcept { return *transport_name_; }
    [[nodiscard]] const std::shared_ptr<const transport::Transport>& transport() const noexcept { return transport_; }

    /// Sends `email` inside the span "mail": its attachments resolved in order against one 25 MiB
    /// budget, then the transport's send; "Mail sent" (DEBUG) on success. An error is returned,
    /// not logged.
    [[nodiscard]] task::Task<Result<transport::SentMail>> send(email::Email email) const;

private:
    std::shared_ptr<const std::string> name_;
    std::shared_ptr<const std::string> transport_name_;
    std::shared_ptr<const transport::Transport> transport_;
};

}  // namespace halvern::mail
