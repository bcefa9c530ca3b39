/*
 * Tests the queue manager and its configuration checks. `validate` and `check_registered_drivers`
 * work on plain settings. The manager tests build a `QueueApp` and ask it to resolve connection
 * and queue names, report sync connections and hand out worker drivers. Each error text is
 * compared in full, so any change in the manager's wording fails here.
 */
#include "support/queue_app.hpp"

#include <halvern/queue/manager.hpp>
#include <halvern/queue/payload.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::queue {
namespace {

using fakes::QueueApp;

// Builds a database driver setting that differs from the defaults only in its table name, as input
// for the table-name rule.
config::queue::QueueDriver database_on(std::string table) {
    config::queue::DatabaseQueue settings;
    settings.table = std::move(table);
    return config::queue::QueueDriver{settings};
}

// Each case breaks one rule. `nope` both names an undefined default and uses a bad table, yet only
// the default error comes back, so the default connection is checked first.
TEST(QueueValidate, StopsAtTheFirstProblemInOrder) {
    struct Case {
        const char* label;
        config::queue::Queue settings;
        std::optional<std::string> problem;
    };
    config::queue::Queue fine;
    config::queue::Queue nope;
    nope.default_ = "nope";
    nope.connection("jobs", database_on("my-jobs"));
    config::queue::Queue hyphen;
    hyphen.connection("database", database_on("my-jobs"));
    config::queue::Queue three_parts;
    // A name with three dot-separated parts is refused, while the schema-qualified form allows
    // only two.
    three_parts.connection("database", database_on("a.b.c"));
    config::queue::Queue batches;
    batches.batches.jobs_table = "batch jobs";
    config::queue::Queue failed;
    failed.failed.kind = config::queue::FailedJobsTable{"failed-jobs", std::nullopt};
    // Copies the settings that have the bad failed-jobs table, then switches the kind to
    // discarded. The table name no longer counts, and validation passes.
    config::queue::Queue discarded = failed;
    discarded.failed.kind = config::queue::FailedJobsDiscarded{};
    const std::vector<Case> cases = {
        {"defaults", fine, std::nullopt},
        {"default connection first", nope, "the default queue connection `nope` isn't defined"},
        {"hyphen", hyphen,
         "queue connection `database` uses the table `my-jobs`, which must be letters, digits and underscores, optionally "
         "schema-qualified"},
        {"three parts", three_parts,
         "queue connection `database` uses the table `a.b.c`, which must be letters, digits and underscores, optionally "
         "schema-qualified"},
        {"batch jobs", batches,
         "batches use the table `batch jobs`, which must be letters, digits and underscores, optionally schema-qualified"},
        {"failed jobs", failed,
         "failed jobs use the table `failed-jobs`, which must be letters, digits and underscores, optionally "
         "schema-qualified"},
        {"failed jobs discarded", discarded, std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        EXPECT_EQ(validate(item.settings), item.problem);
    }
}

TEST(QueueValidate, RefusesACustomConnectionWithoutItsDriver) {
    config::queue::Queue settings;
    settings.connection("special", config::queue::QueueDriver{config::queue::CustomQueue{"rabbit", "default", nullptr}});
    // With an empty set of registered drivers, the custom driver name can't be matched.
    auto checked = check_registered_drivers({}, settings);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "queue connection `special` uses the driver `rabbit`, which isn't registered");
}

TEST(QueueManagerTest, ResolvesDestinations) {
    QueueApp app;
    // With neither name given, the destination is connection `database` and queue `default`. Each
    // name that is given overrides only its own half of the pair.
    auto plain = app.manager->destination(std::nullopt, std::nullopt);
    EXPECT_EQ(*plain, (std::pair<std::string, std::string>{"database", "default"}));
    EXPECT_EQ(*app.manager->destination("sync", std::nullopt), (std::pair<std::string, std::string>{"sync", "default"}));
    EXPECT_EQ(*app.manager->destination(std::nullopt, "mail"), (std::pair<std::string, std::string>{"database", "mail"}));
    auto undefined = app.manager->destination("nope", "mail");
    ASSERT_FALSE(undefined);
    EXPECT_EQ(undefined.error().to_string(), "queue connection `nope` isn't defined");
    // Only some connections report a messaging system. An unknown connection gives an empty
    // optional, not an error.
    EXPECT_EQ(app.manager->messaging_system("sqs"), std::optional<std::string>("aws_sqs"));
    EXPECT_EQ(app.manager->messaging_system("nope"), std::nullopt);
}

// In the `testing` environment the configured default `sync` applies to every connection, so
// `database` reports sync. The resolved destination still keeps the name that was asked for.
TEST(QueueManagerTest, InTheTestingEnvironmentEveryConnectionIsTheDefault) {
    config::queue::Queue settings;
    settings.default_ = "sync";
    QueueApp app(settings, "testing");
    EXPECT_TRUE(*app.manager->is_sync("database"));
    EXPECT_EQ(app.manager->destination("database", std::nullopt)->first, "database");
}

TEST(QueueManagerTest, AnswersTheFixedTextsOfConnectionsThatKeepNoJobsHere) {
    QueueApp app;
    struct Case {
        std::string connection;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"sync", "queue connection `sync` uses the `sync` driver, which keeps no jobs to work"},
        {"discard", "queue connection `discard` uses the `discard` driver, which keeps no jobs to work"},
        {"redis", "failed to create queue connection `redis`: the `redis` queue driver needs the `redis` feature"},
        {"sqs", "failed to create queue connection `sqs`: the `sqs` queue driver needs the `sqs` feature"},
        {"nope", "queue connection `nope` isn't defined"},
    };
    // Every connection here refuses a worker driver. Sync and discard keep no jobs, redis and sqs
    // name the feature they need, and an undefined name fails with the same text as in dispatch.
    for (const Case& item : cases) {
        SCOPED_TRACE(item.connection);
        auto driver = app.run(app.manager->worker_connection(item.connection));
        ASSERT_FALSE(driver);
        EXPECT_EQ(driver.error().to_string(), item.error);
    }
    // `push_many` follows the same rule: sync refuses even an empty batch, while discard accepts a
    // payload.
    auto many = app.run(app.manager->push_many("sync", "default", {}));
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().to_string(), "queue connection `sync` uses the `sync` driver, which keeps no jobs to work");
    EXPECT_TRUE(app.run(app.manager->push_many("discard", "default", {payload::Payload()})));
}

TEST(QueueManagerTest, BuildsOneDriverPerConnection) {
    QueueApp app;
    // Two requests for the same connection return the same driver object, so the manager builds
    // and keeps one driver per connection.
    auto first = app.run(app.manager->worker_connection("database"));
    auto second = app.run(app.manager->worker_connection("database"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->get(), second->get());
    // Under the default settings the failed-jobs store is present.
    EXPECT_TRUE(app.manager->failed_jobs()->has_value());
}

}  // namespace
}  // namespace halvern::queue
