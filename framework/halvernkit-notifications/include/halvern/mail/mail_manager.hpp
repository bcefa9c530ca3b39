#pragma once

#include <halvern/config/mail.hpp>
#include <halvern/container/services/builder.hpp>
#include <halvern/context/context.hpp>
#include <halvern/error/error.hpp>
#include <halvern/mail/drivers.hpp>
#include <halvern/mail/mailer.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace halvern::mail {

/// The mail service: every configured mailer, ready to send. Built once, after the start-up
/// check, and registered in the container as an instance; never changed afterwards.
class MailManager {
public:
    /// Every mailer of `mail`, in name order. A mailer whose transport name has a registered driver
    /// is served by that driver, built on its first send; a failover mailer shares its members'
    /// mailers. `drivers` must have passed `drivers::check_mailers`.
    [[nodiscard]] static MailManager from_config(const config::mail::Mail& mail, const drivers::MailDrivers& drivers,
                                                 container::services::Builder services);
    /// The manager registered in the context's container; without one the program stops ("the
    /// application registers its mail manager as an instance").
    [[nodiscard]] static std::shared_ptr<const MailManager> from_context(const context::Context& context);

    /// The mailer `name`, or "mailer `{}` isn't defined" (500).
    [[nodiscard]] Result<const Mailer*> mailer(std::string_view name) const;
    [[nodiscard]] const std::string& default_mailer() const noexcept { return default_mailer_; }
    [[nodiscard]] const std::map<std::string, Mailer, std::less<>>& mailers() const noexcept { return mailers_; }

private:
    MailManager(std::string default_mailer, std::map<std::string, Mailer, std::less<>> mailers)
        : default_mailer_(std::move(default_mailer)), mailers_(std::move(mailers)) {}

    std::string default_mailer_;
    std::map<std::string, Mailer, std::less<>> mailers_;
};

}  // namespace halvern::mail
