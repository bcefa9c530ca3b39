/*
 * Keeps the registered custom mail drivers by name and checks the mail section at start-up.
 * `check_mailers` runs its checks in a fixed order (default mailer defined, custom drivers
 * registered, failover chains complete and acyclic, queue connection configured) and answers the
 * first problem found, or the drivers unchanged.
 */
#include <halvern/mail/drivers.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <variant>

namespace halvern::mail::drivers {

// Registering a name again replaces the earlier driver; drivers are held shared so callers of
// `find` keep theirs alive.
MailDrivers& MailDrivers::register_driver(std::string name, MailDriver driver) {
    drivers_.insert_or_assign(std::move(name), std::make_shared<const MailDriver>(std::move(driver)));
    return *this;
}

bool MailDrivers::contains(std::string_view name) const { return drivers_.contains(name); }

std::shared_ptr<const MailDriver> MailDrivers::find(std::string_view name) const {
    auto found = drivers_.find(name);
    return found == drivers_.end() ? nullptr : found->second;
}

// Depth-first over failover members, with `path` holding the chain being checked. For a→b→a, `a`
// and `b` are pushed, then `a` is found on the path: "mailer `a` fails over to itself". `name`
// must exist in `mailers`; members are checked with `contains` before recursing.
std::optional<std::string> check_failover(std::string_view name,
                                          const std::map<std::string, config::mail::MailTransport, std::less<>>& mailers,
                                          std::vector<std::string>& path) {
    auto entry = mailers.find(name);
    const auto* failover = std::get_if<config::mail::FailoverTransport>(&entry->second.kind);
    if (failover == nullptr) return std::nullopt;
    if (std::find(path.begin(), path.end(), name) != path.end()) {
        return fmt::format("mailer `{}` fails over to itself", name);
    }
    if (failover->mailers.empty()) return fmt::format("failover mailer `{}` has no mailers", name);
    path.emplace_back(name);
    for (const std::string& member : failover->mailers) {
        if (!mailers.contains(member)) {
            return fmt::format("failover mailer `{}` uses mailer `{}`, which isn't defined", name, member);
        }
        if (auto problem = check_failover(member, mailers, path)) return problem;
    }
    // Popped on the way out, so a mailer reached through two separate branches isn't mistaken for
    // a cycle.
    path.pop_back();
    return std::nullopt;
}

std::expected<MailDrivers, std::string> check_mailers(MailDrivers drivers, const config::Config& config) {
    const config::mail::Mail& mail = config.mail;
    if (!mail.mailers.contains(mail.mailer)) {
        return std::unexpected(fmt::format("default mailer `{}` isn't defined", mail.mailer));
    }
    // Every custom driver is checked before any failover chain is walked.
    for (const auto& [name, mailer] : mail.mailers) {
        const auto* custom = std::get_if<config::mail::CustomTransport>(&mailer.kind);
        if (custom != nullptr && !drivers.contains(custom->driver)) {
            return std::unexpected(fmt::format("mailer `{}` uses driver `{}`, which isn't registered", name, custom->driver));
        }
    }
    for (const auto& [name, mailer] : mail.mailers) {
        // Each mailer starts its walk with an empty chain.
        std::vector<std::string> path;
        if (auto problem = check_failover(name, mail.mailers, path)) return std::unexpected(std::move(*problem));
    }
    if (mail.queue_connection && !config.queue.connections.contains(*mail.queue_connection)) {
        return std::unexpected(fmt::format("mail queue connection `{}` isn't configured", *mail.queue_connection));
    }
    return drivers;
}

}  // namespace halvern::mail::drivers
