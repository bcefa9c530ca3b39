/*
 * Builds every configured mailer once, into a map keyed by mailer name. A registered driver whose
 * name matches a mailer's transport name takes precedence over the built-in transports; otherwise
 * the entry's kind picks Resend, SES, log or failover. Failover members are built recursively
 * through the same cache, so each mailer is built once and its members reuse the cached mailers.
 * Building assumes the checks of `check_mailers`: every named mailer exists, failover chains are
 * acyclic and custom drivers are registered.
 */
#include <halvern/mail/mail_manager.hpp>

#include "mail/transports/transports.hpp"

#include <halvern/container/services.hpp>
#include <halvern/mail/resend.hpp>
#include <halvern/overloaded.hpp>
#include <halvern/panic.hpp>

#include <fmt/format.h>

namespace halvern::mail {
namespace {

using Mailers = std::map<std::string, Mailer, std::less<>>;

// Lives only during `from_config`; the references point at its arguments.
struct Building {
    const config::mail::Mail& mail;
    const drivers::MailDrivers& drivers;
    const container::services::Builder& services;
    Mailers cache;

    Mailer build(const std::string& name) {
        // The cache also stops the recursion for members already built.
        if (auto cached = cache.find(name); cached != cache.end()) return cached->second;
        // Dereferenced unchecked: the name comes from `mail.mailers` itself or from a failover
        // member that start-up confirmed.
        const config::mail::MailTransport& entry = mail.mailers.find(name)->second;
        std::string transport_name(entry.as_str());
        std::shared_ptr<const transport::Transport> built;
        // Looked up by transport name, not mailer name, so a registered driver named after a
        // built-in replaces it.
        if (auto driver = drivers.find(transport_name)) {
            built = std::make_shared<transport::DriverTransport>(drivers::MailerContext{name, entry}, std::move(driver), services);
        } else {
            built = std::visit(
                Overloaded{
                    [](const config::mail::ResendSettings& settings) -> std::shared_ptr<const transport::Transport> {
                        return std::make_shared<resend::ResendTransport>(settings);
                    },
                    [&](const config::mail::SesSettings&) -> std::shared_ptr<const transport::Transport> {
                        return std::make_shared<transport::SesTransport>(name);
                    },
                    [](const config::mail::LogTransport&) -> std::shared_ptr<const transport::Transport> {
                        return std::make_shared<transport::LogTransport>();
                    },
                    [&](const config::mail::FailoverTransport& failover) -> std::shared_ptr<const transport::Transport> {
                        std::vector<Mailer> members;
                        // Members are built in configured order before the failover that tries
                        // them.
                        for (const std::string& member : failover.mailers) members.push_back(build(member));
                        return std::make_shared<transport::FailoverTransport>(name, std::move(members));
                    },
                    [](const config::mail::CustomTransport&) -> std::shared_ptr<const transport::Transport> {
                        // Unreachable once start-up has rejected unregistered drivers.
                        panic("startup rejects mailers whose driver isn't registered");
                    },
                },
                entry.kind);
        }
        Mailer mailer(name, std::move(transport_name), std::move(built));
        cache.insert_or_assign(name, mailer);
        return mailer;
    }
};

}  // namespace

MailManager MailManager::from_config(const config::mail::Mail& mail, const drivers::MailDrivers& drivers,
                                     container::services::Builder services) {
    Building building{mail, drivers, services, {}};
    for (const auto& [name, entry] : mail.mailers) building.build(name);
    return MailManager(mail.mailer, std::move(building.cache));
}

std::shared_ptr<const MailManager> MailManager::from_context(const context::Context& context) {
    std::shared_ptr<MailManager> manager = context.services().get<MailManager>();
    // The manager must be registered in the services as an instance; otherwise this panics.
    if (!manager) panic("the application registers its mail manager as an instance");
    return manager;
}

Result<const Mailer*> MailManager::mailer(std::string_view name) const {
    auto found = mailers_.find(name);
    if (found == mailers_.end()) return std::unexpected(error::Error::msg(fmt::format("mailer `{}` isn't defined", name)));
    // The pointer stays valid as long as this manager does.
    return &found->second;
}

}  // namespace halvern::mail
