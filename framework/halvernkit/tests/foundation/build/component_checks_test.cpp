/*
 * Tests the component checks that run during build once the environment is read. Areas such as the
 * session driver, feature store, queue, workflows, broadcasting, mail, SMS, log channels, cache,
 * hashing, ticks, database refresh, seeders, migrations and schema dumps either pass or become a
 * BuildError whose report names the area. Most cases build a whole application through report_of,
 * which reduces the outcome to `built` or the report text. Others call validate, check_components
 * or checks::database_refresh directly and then inspect the registered services. Several tests pin
 * the order: ownership conflicts come before setting checks, and among the settings the first
 * failing area in a fixed sequence is the one reported.
 */
#include <halvern/config/config.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/db/migrations.hpp>
#include <halvern/db/migrations/refresh.hpp>
#include <halvern/db/migrations/schema_dump.hpp>
#include <halvern/db/seeders.hpp>
#include <halvern/foundation/validate.hpp>
#include <halvern/foundation/application_builder.hpp>
#include <halvern/mail/drivers.hpp>
#include <halvern/task/ticks/ticks.hpp>

#include "foundation/checks/checks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace halvern::foundation {
namespace {

using Values = std::map<std::string, std::string>;

// Builds the application and reduces the outcome to one string, `built` on success or else the
// error's report, so each test compares a single value.
std::string report_of(ApplicationBuilder builder) {
    auto app = std::move(builder).build();
    if (app) return "built";
    return app.error().report();
}

// Starts a builder whose environment is exactly the given map.
ApplicationBuilder with_values(Values values) {
    return ApplicationBuilder::configure().with_env(config::env::Env(std::move(values)));
}

// One parameterised case: a name that also labels the generated test, the environment values, and
// the expected report or `built`.
struct CheckCase {
    std::string_view name;
    Values values;
    std::string_view report;
};

class ComponentCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ComponentCheck, ReportsTheAreaWithItsProblem) {
    EXPECT_EQ(report_of(with_values(GetParam().values)), GetParam().report);
}

// Most cases change one area from the defaults; a few show ordering. In BroadcastConnection both
// the connection and its queue are bad and the connection is reported. In DuplicateLogChannel the
// session driver `array` is also bad, yet the log channel problem is reported.
// BroadcastLogIgnoresBrelic shows the Brelic ID is only checked when Brelic is the chosen
// connection. The last lambda turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Settings, ComponentCheck,
    ::testing::Values(
        CheckCase{"Defaults", {}, "built"},
        CheckCase{"SessionTable", {{"SESSION_TABLE", "sessions; drop"}},
                  "the application's session driver is invalid: the session table `sessions; drop` must be "
                  "letters, digits and underscores, optionally schema-qualified"},
        CheckCase{"SchemaQualifiedSessionTable", {{"SESSION_TABLE", "app.sessions"}}, "built"},
        CheckCase{"SessionArray", {{"SESSION_DRIVER", "array"}},
                  "the application's session driver is invalid: the session driver `array` isn't registered: "
                  "the in-memory driver is `memory`"},
        CheckCase{"SessionCustom", {{"SESSION_DRIVER", "vault"}},
                  "the application's session driver is invalid: the session driver `vault` isn't registered"},
        CheckCase{"SessionRedis", {{"SESSION_DRIVER", "redis"}},
                  "the application's session driver is invalid: the `redis` session driver needs the `redis` "
                  "feature"},
        CheckCase{"SessionDatabase", {{"SESSION_DRIVER", "database"}}, "built"},
        CheckCase{"SessionMemory", {{"SESSION_DRIVER", "memory"}}, "built"},
        CheckCase{"FeatureArray", {{"FEATURE_STORE", "array"}},
                  "the application's feature store is invalid: the feature store `array` isn't registered: the "
                  "in-memory store is `memory`"},
        CheckCase{"FeatureCustom", {{"FEATURE_STORE", "vault"}},
                  "the application's feature store is invalid: the feature store `vault` isn't registered"},
        CheckCase{"QueueDefault", {{"QUEUE_CONNECTION", "nowhere"}},
                  "the application's queue is invalid: the default queue connection `nowhere` isn't defined"},
        CheckCase{"WorkflowDefault", {{"WORKFLOW_STORE", "nowhere"}},
                  "the application's workflows are invalid: default workflow store `nowhere` isn't defined"},
        CheckCase{"BroadcastQueue", {{"BROADCAST_QUEUE_CONNECTION", "nowhere"}},
                  "the application's broadcasting is invalid: broadcast queue connection `nowhere` isn't "
                  "configured"},
        CheckCase{"BroadcastConnection", {{"BROADCAST_CONNECTION", "nope"}, {"BROADCAST_QUEUE_CONNECTION", "nope"}},
                  "the application's broadcasting is invalid: broadcast connection `nope` isn't configured"},
        CheckCase{"BroadcastBrelicId", {{"BROADCAST_CONNECTION", "brelic"}, {"BRELIC_APP_ID", "a b"}},
                  "the application's broadcasting is invalid: Brelic requires an application ID containing only "
                  "ASCII letters, digits, underscores, or hyphens"},
        CheckCase{"BroadcastBrelicKey", {{"BROADCAST_CONNECTION", "brelic"}, {"BRELIC_APP_ID", "app1"}},
                  "the application's broadcasting is invalid: Brelic requires an application key and secret"},
        CheckCase{"BroadcastLogIgnoresBrelic", {{"BROADCAST_CONNECTION", "log"}, {"BRELIC_APP_ID", "a b"}}, "built"},
        CheckCase{"MailDefault", {{"MAIL_MAILER", "nowhere"}},
                  "the application's mailers are invalid: default mailer `nowhere` isn't defined"},
        CheckCase{"MailQueue", {{"MAIL_QUEUE_CONNECTION", "nowhere"}},
                  "the application's mailers are invalid: mail queue connection `nowhere` isn't configured"},
        CheckCase{"SmsDefault", {{"SMS_SENDER", "nowhere"}},
                  "the application's SMS senders are invalid: default SMS sender `nowhere` isn't defined"},
        CheckCase{"SmsQueue", {{"SMS_QUEUE_CONNECTION", "nowhere"}},
                  "the application's SMS senders are invalid: SMS queue connection `nowhere` isn't configured"},
        CheckCase{"DuplicateLogChannel", {{"LOG_CHANNEL", "stdout,daily,stdout"}, {"SESSION_DRIVER", "array"}},
                  "the `stdout` log channel is listed twice: each destination may have one channel"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComponentCheckOrder, TheFirstFailingAreaWinsInTheFixedOrder) {
    // Each step adds the next area's problem to the ones before it; the report always names the
    // earliest area of the environment.
    const std::pair<std::string, std::string> problems[] = {
        {"SMS_SENDER", "nowhere"},       {"MAIL_MAILER", "nowhere"},    {"BROADCAST_QUEUE_CONNECTION", "nowhere"},
        {"WORKFLOW_STORE", "nowhere"},   {"QUEUE_CONNECTION", "nowhere"}, {"FEATURE_STORE", "vault"},
        {"SESSION_DRIVER", "vault"},
    };
    const std::string_view headings[] = {
        "the application's SMS senders are invalid: ", "the application's mailers are invalid: ",
        "the application's broadcasting is invalid: ", "the application's workflows are invalid: ",
        "the application's queue is invalid: ",        "the application's feature store is invalid: ",
        "the application's session driver is invalid: ",
    };
    Values values;
    // At step 1 the map holds bad SMS_SENDER and MAIL_MAILER values and the report opens with the
    // mailers heading, so mail is checked before SMS; by the last step session is reported over
    // all seven problems.
    for (std::size_t step = 0; step < std::size(problems); ++step) {
        values.insert(problems[step]);
        SCOPED_TRACE(problems[step].first);
        // Only the heading is compared, since the rest of each message is pinned by the
        // parameterised cases above.
        EXPECT_TRUE(report_of(with_values(values)).starts_with(headings[step]));
    }
}

// The session driver is also bad here, yet the report shows only the ownership conflict.
TEST(ComponentCheckOrder, ServiceConflictsComeBeforeTheSettings) {
    std::string report = report_of(with_values({{"SESSION_DRIVER", "vault"}})
                                       .with_registration([](Components& components, const config::Config&) {
                                           // Each register_owned is attributed to the owner set at
                                           // that moment, so the two int registrations carry
                                           // different owners and conflict.
                                           components.set_owner("first");
                                           components.register_owned(std::make_shared<int>(1));
                                           components.set_owner("second");
                                           components.register_owned(std::make_shared<int>(2));
                                           // Clears the owner so the callback does not leave
                                           // `second` set after it returns.
                                           components.set_owner(std::nullopt);
                                       }));
    EXPECT_EQ(report, "the application's services are invalid:\n  - `int` is registered by both `first` and `second`");
}

// Cache driver factory that ignores its builder and request and yields a DiscardStore; the test
// below only needs `edge` to exist in the cache driver table.
task::Task<Result<std::shared_ptr<cache::store::CacheStore>>> discard_driver(container::services::Builder,
                                                                             cache::drivers::StoreRequest) {
    co_return std::make_shared<cache::store::DiscardStore>();
}

TEST(ComponentCheckOrder, CustomDriversAreLookedUpInTheirTables) {
    auto custom_stores = [](config::Config& config, const config::env::Env&) {
        // Both a cache store and a mailer name custom drivers that nothing has registered yet.
        config.cache.stores.insert_or_assign("edge", config::cache::CacheDriver{config::cache::CustomStore{"edge"}});
        config.mail.mailers.insert_or_assign("post", config::mail::MailTransport{config::mail::CustomTransport{"post"}});
    };
    // With neither driver registered, the cache problem is the one reported.
    EXPECT_EQ(report_of(with_values({}).with_config(custom_stores)),
              "the application's cache stores are invalid: cache store `edge` uses driver `edge`, which isn't "
              "registered");
    // Registering `edge` in the cache driver table clears the cache check but not the mailer
    // check, so each custom driver is looked up in its own area's table, and the mail problem then
    // surfaces.
    EXPECT_EQ(report_of(with_values({}).with_config(custom_stores).with_registration(
                  [](Components& components, const config::Config&) {
                      components.cache_stores().register_driver("edge", discard_driver);
                  })),
              "the application's mailers are invalid: mailer `post` uses driver `post`, which isn't registered");
}

TEST(ComponentCheckOrder, FailoverMailersBuiltInCodeAreCheckedAndDriversPass) {
    auto mailers = [](config::Config& config, const config::env::Env&) {
        // Mailer `a` lists itself among its failover targets, and registering the `post` driver
        // does not hide that.
        config.mail.mailers.insert_or_assign("a", config::mail::MailTransport{config::mail::FailoverTransport{{"post", "a"}}});
        config.mail.mailers.insert_or_assign("post", config::mail::MailTransport{config::mail::CustomTransport{"post"}});
    };
    auto post_driver = [](Components& components, const config::Config&) {
        components.mail_drivers().register_driver(
            "post", [](mail::drivers::MailerContext, container::services::Builder)
                        -> task::Task<Result<std::shared_ptr<mail::transport::Transport>>> {
                // This factory always fails, yet the `sound` case below still builds, so its
                // failure does not stop the build.
                co_return std::unexpected(error::Error::msg("never built here"));
            });
    };
    EXPECT_EQ(report_of(with_values({}).with_config(mailers).with_registration(post_driver)),
              "the application's mailers are invalid: mailer `a` fails over to itself");
    // Same shape with targets `post` and `log`, neither pointing back at `a`.
    auto sound = [](config::Config& config, const config::env::Env&) {
        config.mail.mailers.insert_or_assign("a", config::mail::MailTransport{config::mail::FailoverTransport{{"post", "log"}}});
        config.mail.mailers.insert_or_assign("post", config::mail::MailTransport{config::mail::CustomTransport{"post"}});
    };
    EXPECT_EQ(report_of(with_values({}).with_config(sound).with_registration(post_driver)), "built");
}

TEST(ComponentCheckOrder, HashingCostOutsideItsRange) {
    // 3 is one below the accepted range of 4 to 31 stated in the report.
    EXPECT_EQ(report_of(with_values({}).with_config(
                  [](config::Config& config, const config::env::Env&) { config.hashing.rounds = 3; })),
              "the application's password hashing is invalid: bcrypt's rounds must be between 4 and 31, not 3");
}

TEST(ComponentCheckOrder, TicksAreCheckedAndRegistered) {
    // Makes a tick that does nothing, runs every second, and takes the given name.
    auto tick = [](std::string name) {
        return task::ticks::Tick("tick", []() -> task::Task<Result<>> { co_return Result<>{}; })
            .named(std::move(name))
            .every(std::chrono::seconds(1));
    };
    // Two ticks with the same name stop the build.
    EXPECT_EQ(report_of(with_values({}).with_registration([&](Components& components, const config::Config&) {
                  components.ticks().push_back(tick("same"));
                  components.ticks().push_back(tick("same"));
              })),
              "the application's ticks are invalid: two ticks are named `same`: give each a name of its own");

    // validate runs the registration callback against a default config with no providers; a valid
    // tick list leaves a Ticks service registered.
    auto components = validate(
        {[&](Components& components, const config::Config&) { components.ticks().push_back(tick("one")); }},
        {}, config::Config{});
    ASSERT_TRUE(components.has_value()) << components.error().report();
    EXPECT_TRUE(components->has<task::ticks::Ticks>());
}

struct RefreshCase {
    std::string_view name;
    bool refresh_database;
    bool seed_once;
    std::string_view environment;
    std::string_view report;  // empty: passes
};

// Refresh is refused in any environment but `testing`, seed_once is refused without refresh, and
// with neither flag set any environment passes.
TEST(DatabaseRefresh, OnlyRunsInTesting) {
    const RefreshCase cases[] = {
        {"LocalRefresh", true, false, "local",
         "`refresh_database` drops tables, so it only runs when `APP_ENV` is `testing`, not `local`"},
        {"CustomRefresh", true, true, "ci",
         "`refresh_database` drops tables, so it only runs when `APP_ENV` is `testing`, not `ci`"},
        {"SeedOnceAlone", false, true, "testing",
         "`seed_once` seeds the databases that `refresh_database` builds, so it needs `refresh_database` too"},
        {"TestingRefresh", true, true, "testing", ""},
        {"Neither", false, false, "production", ""},
    };
    for (const RefreshCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = checks::database_refresh(c.refresh_database, c.seed_once,
                                                config::app::Environment::named(c.environment));
        // An empty string means no refusal, matching the empty report of the passing cases.
        EXPECT_EQ(refused ? refused->report() : std::string(), c.report);
    }
}

TEST(DatabaseRefresh, TheBuildChecksTheRegisteredMarkers) {
    using db::migrations::refresh::RefreshDatabase;
    using db::migrations::refresh::SeedOnce;
    // Registering a marker instance through the builder is what turns on the flag the build
    // checks; with APP_ENV `local`, refresh is refused.
    EXPECT_EQ(report_of(with_values({{"APP_ENV", "local"}}).instance(std::make_shared<RefreshDatabase>())),
              "`refresh_database` drops tables, so it only runs when `APP_ENV` is `testing`, not `local`");
    EXPECT_EQ(report_of(with_values({{"APP_ENV", "testing"}}).instance(std::make_shared<SeedOnce>())),
              "`seed_once` seeds the databases that `refresh_database` builds, so it needs `refresh_database` too");
    // With both markers under `testing`, the build succeeds.
    EXPECT_EQ(report_of(with_values({{"APP_ENV", "testing"}})
                            .instance(std::make_shared<RefreshDatabase>())
                            .instance(std::make_shared<SeedOnce>())),
              "built");
}

TEST(SeederCheck, StopsTheBuildOnTwoDefaultsAndRegistersTheSeedersOtherwise) {
    const config::Config config;
    // Every entry made here ends with `true`, and the report below shows that two such entries
    // count as two defaults; the path function supplies the qualified name used in the report.
    auto entry = [](std::string_view name, std::string (*path)()) {
        return db::seeders::SeederEntry{"app", name, path, [] { return task::Task<Result<void>>{}; }, true};
    };
    // Components built from a config alone, so check_components runs without a full build.
    Components twice(config);
    twice.seeders().discover_from("app", {entry("a", [] { return std::string("app::a"); }),
                                          entry("b", [] { return std::string("app::b"); })});
    auto refused = check_components(twice, config);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().report(),
              "the application's seeders are invalid: only one seeder may be `HALVERN_DEFAULT_SEEDER`, but `app::a` and "
              "`app::b` are");

    // A single default passes and leaves a Seeders service registered.
    Components once(config);
    once.seeders().discover_from("app", {entry("database", [] { return std::string("app::database"); })});
    ASSERT_TRUE(check_components(once, config).has_value());
    EXPECT_TRUE(once.has<db::seeders::Seeders>());
}

// Migration body that succeeds without touching its transaction.
task::Task<Result<void>> no_change(db::AnyTransaction&) { co_return Result<void>{}; }

// Builds a Migrations set of transactional entries with the given names and fingerprint, each
// using no_change.
std::shared_ptr<db::migrations::Migrations> migrations(std::vector<std::string_view> names, std::uint64_t fingerprint) {
    std::vector<db::migrations::Migration> list;
    for (std::string_view name : names) list.push_back(db::migrations::Migration::transactional(name, &no_change));
    return std::make_shared<db::migrations::Migrations>(std::move(list), fingerprint, false);
}

TEST(MigrationsCheck, MergesWhatTheApplicationHandsOverAndRefusesNamesRegisteredTwice) {
    // Two instances are merged: `a` appears in both sets, `b` appears in both and twice in the
    // second, and `c` appears once, so the report lists `a` and `b` once each and leaves out `c`.
    auto twice = with_values({}).instance(migrations({"b", "a"}, 1)).instance(migrations({"a", "b", "b", "c"}, 2));
    EXPECT_EQ(report_of(std::move(twice)),
              "the application's migrations are invalid: migrations are registered more than once: `a`, `b`");

    const config::Config config;
    Components once(config);
    // Merging straight into Components with distinct names passes the check and registers
    // Migrations.
    once.migrations().merge(std::move(*migrations({"b", "a"}, 1)));
    once.migrations().merge(std::move(*migrations({"c"}, 2)));
    ASSERT_TRUE(check_components(once, config).has_value());
    EXPECT_TRUE(once.has<db::migrations::Migrations>());
}

TEST(SchemaDumpsCheck, TheCarriedDumpsAreRegisteredAndNoneByDefault) {
    using db::migrations::schema_dump::SchemaDumps;
    // With nothing supplied, the build still registers a SchemaDumps service, and it holds no
    // dumps.
    auto plain = with_values({}).build();
    ASSERT_TRUE(plain.has_value()) << plain.error().report();
    ASSERT_NE(plain->state()->services().get<SchemaDumps>(), nullptr);
    EXPECT_EQ(plain->state()->services().get<SchemaDumps>()->size(), 0u);

    // One dump file given as a name and contents pair and carried into the build as an instance.
    const std::vector<std::pair<std::string_view, std::string_view>> files{{"main-schema.sql", "create table a (id);"}};
    auto carried = with_values({}).instance(std::make_shared<SchemaDumps>(SchemaDumps::from_files(files))).build();
    ASSERT_TRUE(carried.has_value()) << carried.error().report();
    auto dumps = carried->state()->services().get<SchemaDumps>();
    ASSERT_NE(dumps, nullptr);
    // find's outer result must succeed and hold a dump; looking up `main` yields the contents of
    // main-schema.sql unchanged.
    auto found = dumps->find("main", "/nowhere");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->contents(), "create table a (id);");
}

}  // namespace
}  // namespace halvern::foundation
