/*
 * Tests two helpers used by the database commands. `using_connection` makes a named connection the
 * manager's default around one task. `confirm_in_production` decides whether a command goes on in
 * production. The `guard` helper builds a context from a test kernel with a chosen environment and
 * a non-interactive capturing console. It runs the check inside that context's scope and returns
 * both the decision and the printed text.
 */
#include <halvern/db/commands/production.hpp>

#include "support/foundation/test_kernel.hpp"

#include <halvern/console/console.hpp>
#include <halvern/context/context.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>

namespace halvern::db::commands {
namespace {

// Reads the default name only when the task runs, so it sees the default in force inside
// `using_connection`.
task::Task<std::string> default_name(const DatabaseManager& manager) { co_return manager.default_name(); }

TEST(UsingConnection, MakesTheNamedConnectionTheDefaultOnlyWhileTheWorkRuns) {
    testkit::TempDir dir("halvern-using-connection");
    config::database::Database database;
    database.default_ = "main";
    database.connection("main", config::database::Connection::url("sqlite://" + (dir.path() / "main.sqlite").string()));
    database.connection("other", config::database::Connection::url("sqlite://" + (dir.path() / "other.sqlite").string()));
    auto manager = DatabaseManager::make(dir.path(), database);

    EXPECT_EQ(testkit::run(using_connection(std::string("other"), *manager, default_name(*manager))), "other");
    // With `std::nullopt` nothing is switched, and the configured default `main` is seen.
    EXPECT_EQ(testkit::run(using_connection(std::nullopt, *manager, default_name(*manager))), "main");
    // The default is back to `main` afterwards, so the switch lasts only while the wrapped task
    // runs.
    EXPECT_EQ(manager->default_name(), "main");
    EXPECT_EQ(connection(*manager, std::string("nope")).error().to_string(), "database connection `nope` isn't defined");
}

struct Guarded {
    // Whether the command should go on. An error here means the check itself failed, not that the
    // user declined.
    Result<bool> go_on;
    std::string output;
};

Guarded guard(std::string_view environment, bool force) {
    config::Config config;
    config.app.environment = config::app::Environment::named(environment);
    auto console = halvern::console::Console::capturing();
    // Without interaction, a prompt takes its default answer instead of waiting for input.
    console.set_no_interaction();
    auto context = context::Context::make(testkit::kernel_app(std::move(config)));
    auto go_on = testkit::run(context.scope(confirm_in_production(force, console)));
    auto [out, err] = std::move(console).into_output();
    return {std::move(go_on), out + err};
}

// Three cases: a local environment goes on silently, production with `force` goes on silently, and
// production without `force` prints the warning and the cancellation and returns false.
TEST(ConfirmInProduction, AsksOnlyInProductionWithoutForce) {
    const Guarded local = guard("local", false);
    EXPECT_EQ(local.go_on.value(), true);
    EXPECT_EQ(local.output, "");
    const Guarded forced = guard("production", true);
    EXPECT_EQ(forced.go_on.value(), true);
    EXPECT_EQ(forced.output, "");
    // Without interaction the prompt takes its default answer, no.
    const Guarded declined = guard("production", false);
    EXPECT_EQ(declined.go_on.value(), false);
    EXPECT_NE(declined.output.find("The application is in production."), std::string::npos) << declined.output;
    EXPECT_NE(declined.output.find("Command cancelled."), std::string::npos) << declined.output;
}

}  // namespace
}  // namespace halvern::db::commands
