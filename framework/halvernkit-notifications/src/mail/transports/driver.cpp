#include "mail/transports/transports.hpp"

#include <fmt/format.h>

namespace halvern::mail::transport {

DriverTransport::DriverTransport(drivers::MailerContext mailer, std::shared_ptr<const drivers::MailDriver> driver,
                                 container::services::Builder services)
    // The factory keeps its own copy of the context: the arguments are evaluated in no fixed order.
    : built_(fmt::format("mailer `{}`", mailer.name),
             [mailer, driver = std::move(driver)](container::services::Builder handle) {
                 return (*driver)(mailer, std::move(handle));
             },
             std::move(services)) {}

task::Task<Result<SentMail>> DriverTransport::send(const email::Email& email) const {
    auto building = built_.get();
    Result<std::shared_ptr<Transport>> transport = co_await std::move(building);
    if (!transport) co_return std::unexpected(std::move(transport).error());
    auto sending = (*transport)->send(email);
    co_return co_await std::move(sending);
}

}  // namespace halvern::mail::transport
