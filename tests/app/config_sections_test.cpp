/*
 * Loads configuration from an explicit variable map and checks the journal's own settings. These
 * are the sqlite connection it adds, the environment overriding that connection's URL, CORS with
 * only max_age changed, and the Sentry DSN read from the environment.
 */
#include "config/sections.hpp"

#include <halvern/config/config.hpp>
#include <halvern/foundation/load_config.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

namespace database = halvern::config::database;
using Vars = std::map<std::string, std::string>;

halvern::config::Config loaded(Vars vars) {
    auto config = halvern::foundation::load_config(halvern::config::env::Env(std::move(vars)), {}, {});
    EXPECT_TRUE(config.has_value());
    return *config->config;
}

TEST(JournalSettings, DefinesTheSqliteConnectionWithoutChangingTheDefaultName) {
    auto config = loaded({});
    // Adding the sqlite connection leaves the default connection name at postgres.
    EXPECT_EQ(config.database.default_, "postgres");
    ASSERT_TRUE(config.database.connections.contains("sqlite"));
    EXPECT_EQ(config.database.connections.at("sqlite").options,
              database::ConnectOptions::url("sqlite://storage/app/database.sqlite?mode=rwc"));
}

TEST(JournalSettings, TheEnvironmentWinsOverTheBuiltInSqliteUrl) {
    auto config = loaded({{"DB_CONNECTION", "sqlite"}, {"DATABASE_URL", "sqlite://elsewhere.sqlite"}});
    EXPECT_EQ(config.database.default_, "sqlite");
    EXPECT_EQ(config.database.connections.at("sqlite").options, database::ConnectOptions::url("sqlite://elsewhere.sqlite"));
}

TEST(JournalSettings, PreflightMaxAgeIsZeroAndEverythingElseTheDefault) {
    auto config = loaded({});
    halvern::config::cors::Cors expected;
    // The expected value starts from a default-constructed Cors, so any other field the journal
    // changed would make the comparison fail.
    expected.max_age = halvern::config::env::Seconds(0);
    EXPECT_EQ(config.cors, expected);
}

TEST(JournalSettings, SentryDsnIsReadWhenSet) {
    auto unset = loaded({});
    ASSERT_NE(unset.get<app::config::services::Sentry>(), nullptr);
    // The Sentry section exists even when SENTRY_DSN is unset; only its dsn is empty.
    EXPECT_FALSE(unset.get<app::config::services::Sentry>()->dsn);
    auto set = loaded({{"SENTRY_DSN", "https://key@errors.example/1"}});
    EXPECT_EQ(set.get<app::config::services::Sentry>()->dsn, "https://key@errors.example/1");
}

}  // namespace
