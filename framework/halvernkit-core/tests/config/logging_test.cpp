/*
 * Tests that Logging::from_env turns the LOG_* variables into a Logging section. It keeps the
 * defaults for every refused value and records one problem per refused variable on the
 * env::Reading it was given. Each test builds a Reading from a small map of variables, calls
 * from_env, then checks the section's fields. The test::messages helper gives the full problem
 * text. Because the Reading gathers problems while from_env runs, problems and their order are
 * only checked after the call returns.
 */
#include <halvern/config/logging.hpp>

#include "config/support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace halvern::config::logging {
namespace {

using Vars = std::map<std::string, std::string>;

using test::messages;

// The tail every refused level message ends with. Each refused case in the table supplies only the
// quoted item that goes before it.
constexpr std::string_view kLevelReason =
    "isn't one of: trace, debug, info, warn, error, off, or a filter such as `info,my_app=debug`";

// With no variables at all, from_env must equal a default-built Logging and record nothing. The
// field checks pin down what those defaults are.
TEST(LoggingSection, EmptyEnvironmentGivesDefaults) {
    env::Reading env;
    Logging logging = Logging::from_env(env);
    EXPECT_EQ(logging, Logging{});
    EXPECT_EQ(logging.filter, "info");
    EXPECT_EQ(logging.channels, std::vector{ChannelSettings::standard_error()});
    EXPECT_EQ(logging.format, LogFormat::text);
    EXPECT_EQ(logging.directory, "storage/logs");
    EXPECT_EQ(logging.days, 14u);
    EXPECT_TRUE(env.problems().empty());
}

// One LOG_LEVEL case. An empty refused field means the value is expected to be accepted with no
// problem.
struct FilterCase {
    std::string value;
    std::string filter;   // stored filter when accepted
    std::string refused;  // the item named by the reason, when refused
};

// Worked cases: "warning" is stored as "warn", and "NOTICE,app=critical" becomes "info,app=error".
// "INFO" is kept as written, and the empty item in "info,,debug" is dropped. A refused value
// leaves the default "info". In "info, debug" the refused item is " debug" with its leading space,
// so level items are not trimmed.
TEST(LoggingSection, ReadsLevelFilters) {
    const std::vector<FilterCase> cases = {
        {"warning", "warn", ""},
        {"NOTICE,app=critical", "info,app=error", ""},
        {"INFO", "INFO", ""},
        {"info,,debug", "info,debug", ""},
        {"off", "off", ""},
        {"app[request{id=7}]=debug", "app[request{id=7}]=debug", ""},
        {"verbose", "info", "verbose"},
        {"my_app", "info", "my_app"},
        {"info, debug", "info", " debug"},
        {"3", "info", "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // A new Reading per case keeps one case's problems from leaking into the next case's
        // check.
        env::Reading env(Vars{{"LOG_LEVEL", c.value}});
        EXPECT_EQ(Logging::from_env(env).filter, c.filter);
        if (c.refused.empty()) {
            EXPECT_TRUE(env.problems().empty());
        } else {
            EXPECT_EQ(messages(env), (std::vector<std::string>{fmt::format(
                                         "`LOG_LEVEL` is set to `{}`, which is invalid: `{}` {}", c.value,
                                         c.refused, kLevelReason)}));
        }
    }
}

// Each of these has a bad or missing level, an empty target, an unclosed span or a space in the
// target. Each must give exactly one problem under LOG_LEVEL and leave the filter at "info".
TEST(LoggingSection, RefusesMalformedDirectivesWithoutDroppingTheDefault) {
    for (std::string value : {"app=loud", "app=", "=debug", "app[span", "a b=info"}) {
        SCOPED_TRACE(value);
        env::Reading env(Vars{{"LOG_LEVEL", value}});
        EXPECT_EQ(Logging::from_env(env).filter, "info");
        ASSERT_EQ(env.problems().size(), 1u);
        EXPECT_EQ(env.problems()[0].name, "LOG_LEVEL");
    }
}

// When kFilterVariable is accepted, LOG_LEVEL's refusable "verbose" is not reported, so LOG_LEVEL
// is not checked at all. When kFilterVariable is refused, from_env falls back to LOG_LEVEL
// ("warn"), and only the filter variable's problem is recorded.
TEST(LoggingSection, FilterVariableBeatsLogLevel) {
    env::Reading both(Vars{{std::string(kFilterVariable), "debug"}, {"LOG_LEVEL", "verbose"}});
    EXPECT_EQ(Logging::from_env(both).filter, "debug");
    EXPECT_TRUE(both.problems().empty());

    env::Reading refused(Vars{{std::string(kFilterVariable), "loud"}, {"LOG_LEVEL", "warn"}});
    EXPECT_EQ(Logging::from_env(refused).filter, "warn");
    ASSERT_EQ(refused.problems().size(), 1u);
    EXPECT_EQ(refused.problems()[0].name, kFilterVariable);
}

// Channel names are trimmed and matched without regard to case, and empty items are skipped.
// Repeats are kept in the order given, so "stderr,daily,stderr" yields three channels.
TEST(LoggingSection, ReadsChannelLists) {
    using C = ChannelSettings;
    const std::vector<std::pair<std::string, std::vector<C>>> cases = {
        {" Stdout ,  daily ", {C::standard_output(), C::daily()}},
        {"stdout,,", {C::standard_output()}},
        {"stderr,daily,stderr", {C::standard_error(), C::daily(), C::standard_error()}},
        {"HALVERN-CLOUD-SOCKET", {C::cloud_socket()}},
    };
    for (const auto& [value, channels] : cases) {
        SCOPED_TRACE(value);
        env::Reading env(Vars{{"LOG_CHANNEL", value}});
        EXPECT_EQ(Logging::from_env(env).channels, channels);
        EXPECT_TRUE(env.problems().empty());
    }
}

// A single unknown name throws out the whole list, so the valid "stdout" is dropped too. The
// message quotes the trimmed item "Syslog", unlike level refusals, which keep spaces.
TEST(LoggingSection, UnknownChannelKeepsTheDefaultList) {
    env::Reading env(Vars{{"LOG_CHANNEL", "stdout, Syslog"}});
    EXPECT_EQ(Logging::from_env(env).channels, std::vector{ChannelSettings::standard_error()});
    EXPECT_EQ(messages(env), (std::vector<std::string>{
                                 "`LOG_CHANNEL` is set to `stdout, Syslog`, which is invalid: `Syslog` isn't one of: "
                                 "stderr, stdout, daily, halvern-cloud-socket"}));
}

// A list of nothing but separators would leave no destination, losing every report.
TEST(LoggingSection, ChannelListWithoutChannelsIsAProblem) {
    // This uses its own message wording rather than the unknown-name form, because no single item
    // is at fault.
    env::Reading env(Vars{{"LOG_CHANNEL", " , ,, "}});
    EXPECT_EQ(Logging::from_env(env).channels, std::vector{ChannelSettings::standard_error()});
    EXPECT_EQ(messages(env), (std::vector<std::string>{
                                 "`LOG_CHANNEL` is set to ` , ,, `, which is invalid: it names no log channel; list "
                                 "one or more of: stderr, stdout, daily, halvern-cloud-socket"}));
}

// A default Logging has one channel, so it has no repeat. In the list daily, stderr, stdout,
// stdout, daily, the first repeat found is stdout, whose second copy at index 3 comes before
// daily's at index 4.
TEST(LoggingSection, FindsTheFirstRepeatedChannel) {
    Logging logging;
    EXPECT_EQ(logging.duplicate_channel(), std::nullopt);
    logging.channels = {ChannelSettings::daily(), ChannelSettings::standard_error(), ChannelSettings::standard_output(),
                        ChannelSettings::standard_output(), ChannelSettings::daily()};
    EXPECT_EQ(logging.duplicate_channel(), LogChannel::standard_output);
    EXPECT_EQ(as_str(*logging.duplicate_channel()), "stdout");
}

// The per-channel variable name is the channel name uppercased with hyphens as underscores.
// LOG_STDERR_LEVEL has no effect here because stderr is not in the list, so stdout keeps nullopt.
// The global filter stays "info".
TEST(LoggingSection, ReadsPerChannelLevels) {
    env::Reading env(Vars{{"LOG_CHANNEL", "halvern-cloud-socket,stdout"},
                  {"LOG_HALVERN_CLOUD_SOCKET_LEVEL", "debug"},
                  {"LOG_STDERR_LEVEL", "trace"}});
    Logging logging = Logging::from_env(env);
    EXPECT_EQ(logging.filter, "info");
    ASSERT_EQ(logging.channels.size(), 2u);
    EXPECT_EQ(logging.channels[0].filter, "debug");
    EXPECT_EQ(logging.channels[1].filter, std::nullopt);
}

// The format name is matched without regard to case, and 0 retention days is accepted. An unknown
// format keeps text and reports the allowed names.
TEST(LoggingSection, ReadsFormatAndDays) {
    env::Reading env(Vars{{"LOG_FORMAT", "JSON"}, {"LOG_DAILY_DAYS", "0"}});
    Logging logging = Logging::from_env(env);
    EXPECT_EQ(logging.format, LogFormat::json);
    EXPECT_EQ(logging.days, 0u);

    env::Reading bad(Vars{{"LOG_FORMAT", "xml"}});
    EXPECT_EQ(Logging::from_env(bad).format, LogFormat::text);
    EXPECT_EQ(messages(bad),
              (std::vector<std::string>{"`LOG_FORMAT` is set to `xml`, which is invalid: `xml` isn't one of: text, json"}));
}

// The map yields keys alphabetically, yet problems come out in from_env's reading order.
// LOG_STDOUT_LEVEL is checked only because LOG_CHANNEL lists stdout.
TEST(LoggingSection, ReportsProblemsInKeyOrder) {
    env::Reading env(Vars{{"LOG_DAILY_DAYS", "-1"},
                  {"LOG_STDOUT_LEVEL", "loud"},
                  {"LOG_CHANNEL", "stdout"},
                  {"LOG_FORMAT", "xml"},
                  {"LOG_LEVEL", "verbose"}});
    std::vector<std::string> names;
    (void)Logging::from_env(env);
    for (const auto& problem : env.problems()) names.push_back(problem.name);
    EXPECT_EQ(names, (std::vector<std::string>{"LOG_LEVEL", "LOG_FORMAT", "LOG_STDOUT_LEVEL", "LOG_DAILY_DAYS"}));
}

}  // namespace
}  // namespace halvern::config::logging
