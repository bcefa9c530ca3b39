/*
 * Tests the startup check of mail configuration. check_mailers checks the default mailer, custom
 * drivers against the registered set, and failover trees for cycles, emptiness and missing
 * members, then the queue connection. It returns the first problem as text, or the driver set on
 * success. check_failover is also called directly on the default config.
 */
#include <halvern/mail/drivers.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::mail::drivers {
namespace {

using config::mail::CustomTransport;
using config::mail::FailoverTransport;
using config::mail::LogTransport;
using config::mail::MailTransport;

// Wraps member names into a failover transport for the cases below.
MailTransport failover(std::vector<std::string> members) { return MailTransport{FailoverTransport{std::move(members)}}; }

// Registers a driver by name only; these tests check configuration and never send.
MailDriver unused_driver() {
    return [](MailerContext, container::services::Builder) -> task::Task<Result<std::shared_ptr<transport::Transport>>> {
        co_return std::unexpected(error::Error::msg("not built in these tests"));
    };
}

struct CheckCase {
    std::string label;
    std::map<std::string, MailTransport, std::less<>> extra;
    std::string mailer = "log";
    std::optional<std::string> queue_connection;
    std::optional<std::string> problem;
};

TEST(CheckMailers, ReportsTheFirstProblemInItsOrder) {
    // The cases pin this order: the default mailer first, then custom drivers across all mailers,
    // then failovers by mailer name, then the queue connection. A cycle is reported at the first
    // mailer in name order.
    const std::vector<CheckCase> cases = {
        {"defaults pass", {}, "log", {}, std::nullopt},
        {"missing default first", {{"a", failover({"a"})}}, "nope", {}, "default mailer `nope` isn't defined"},
        {"a failover naming itself", {{"a", failover({"a"})}}, "log", {}, "mailer `a` fails over to itself"},
        {"a cycle names the first in name order", {{"b", failover({"c"})}, {"c", failover({"b"})}}, "log", {},
         "mailer `b` fails over to itself"},
        {"an empty failover", {{"a", failover({})}}, "log", {}, "failover mailer `a` has no mailers"},
        {"a missing member after a sound subtree", {{"a", failover({"b", "gone"})}, {"b", failover({"log"})}}, "log", {},
         "failover mailer `a` uses mailer `gone`, which isn't defined"},
        {"the first mailer by name wins", {{"x", failover({})}, {"y", failover({"y"})}}, "log", {},
         "failover mailer `x` has no mailers"},
        {"drivers before failovers, whatever the names", {{"a", failover({})}, {"z", MailTransport{CustomTransport{"smtp"}}}},
         "log", {}, "mailer `z` uses driver `smtp`, which isn't registered"},
        {"a registered driver passes", {{"z", MailTransport{CustomTransport{"api"}}}}, "log", {}, std::nullopt},
        {"the queue connection last", {{"a", failover({})}}, "log", "nope", "failover mailer `a` has no mailers"},
        {"an unknown queue connection", {}, "log", "nope", "mail queue connection `nope` isn't configured"},
        {"a known queue connection", {}, "log", "database", std::nullopt},
    };
    for (const CheckCase& item : cases) {
        SCOPED_TRACE(item.label);
        config::Config config;
        // Extra mailers are added to the default config's mailers, so "log" and the default
        // failover are present in every case.
        for (const auto& [name, transport] : item.extra) config.mail.mailers.insert_or_assign(name, transport);
        config.mail.mailer = item.mailer;
        config.mail.queue_connection = item.queue_connection;
        MailDrivers drivers;
        drivers.register_driver("api", unused_driver());
        auto checked = check_mailers(std::move(drivers), config);
        if (item.problem) {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), *item.problem);
        } else {
            ASSERT_TRUE(checked.has_value()) << checked.error();
            // On success the result holds the drivers that were passed in, so the registered "api"
            // is still there.
            EXPECT_TRUE(checked->contains("api"));
        }
    }
}

TEST(CheckMailers, TheDefaultFailoverPassesAndLeavesThePathEmpty) {
    config::Config config;
    std::vector<std::string> path;
    // The path holds the names being visited; after a passing check it is empty again, and a
    // mailer that isn't a failover passes as well.
    EXPECT_EQ(check_failover("failover", config.mail.mailers, path), std::nullopt);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(check_failover("log", config.mail.mailers, path), std::nullopt);
}

}  // namespace
}  // namespace halvern::mail::drivers
