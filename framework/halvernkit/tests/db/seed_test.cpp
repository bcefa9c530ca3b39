/*
 * Tests the `Seed::run` report with three seeders declared in group "seed-test". `users` succeeds,
 * and `posts` fails with an error wrapped in the context "inserting posts". `everything` awaits
 * `users` twice and then `posts`. `run_seeder` discovers the group, looks up one entry by name and
 * runs it inside an application context with a capturing console. It returns the exit code
 * together with the combined output.
 */
#include <halvern/db/seed.hpp>

#include "support/foundation/test_application.hpp"

#include <halvern/console/console.hpp>
#include <halvern/context/context.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

namespace seed_test {

HALVERN_SEEDER_IN("seed-test", posts, false) {
    co_return std::unexpected(halvern::error::Error::msg("no such table: posts").context("inserting posts"));
}

HALVERN_SEEDER_IN("seed-test", users, false) { co_return halvern::Result<void>{}; }

HALVERN_SEEDER_IN("seed-test", everything, true) {
    if (auto seeded = co_await users(); !seeded) co_return seeded;
    // The repeated call lets the test check that `users` is reported only once in the output.
    if (auto again = co_await users(); !again) co_return again;
    // The failure of `posts` is the innermost one, and the report must show its message.
    co_return co_await posts();
}

}  // namespace seed_test

namespace halvern::db::seed {
namespace {

struct Ran {
    Result<halvern::console::ExitCode> outcome;
    std::string output;
};

Ran run_seeder(std::string_view name) {
    seeders::Seeders all;
    all.discover("seed-test");
    // Assumes the name is registered in the group; the test only passes names declared above.
    auto entry = all.find(std::string(name)).value();
    auto console = halvern::console::Console::capturing();
    auto application = testkit::application();
    auto context = context::Context::make(application.state());
    auto outcome = testkit::run(context.scope(Seed::run(entry, console)));
    auto [out, err] = std::move(console).into_output();
    return {std::move(outcome), out + err};
}

TEST(SeedRun, PrintsEachSeederThatRanThenDatabaseSeeded) {
    Ran ran = run_seeder("users");
    ASSERT_TRUE(ran.outcome.has_value()) << ran.outcome.error().to_string();
    EXPECT_EQ(*ran.outcome, 0);
    EXPECT_TRUE(ran.output.starts_with("users  ")) << ran.output;
    EXPECT_TRUE(ran.output.ends_with("\nDatabase seeded.\n")) << ran.output;
}

// Expected order: the `users` line, then "posts failed", then the full message with its context,
// then "everything failed". The message appears once, "Database seeded." is absent and the exit
// code is 1. The code is returned as a value, not as an error.
TEST(SeedRun, ShowsTheInnermostFailureWithItsMessageOnceAndExitsWithOne) {
    Ran ran = run_seeder("everything");
    // Shown by the report, so not returned for the console to print again.
    ASSERT_TRUE(ran.outcome.has_value()) << ran.outcome.error().to_string();
    EXPECT_EQ(*ran.outcome, 1);
    const auto users = ran.output.find("users  ");
    const auto posts = ran.output.find("posts failed  ");
    const auto message = ran.output.find("\ninserting posts: no such table: posts\n");
    const auto everything = ran.output.find("everything failed  ");
    ASSERT_NE(users, std::string::npos) << ran.output;
    ASSERT_NE(message, std::string::npos) << ran.output;
    EXPECT_LT(users, posts);
    EXPECT_LT(posts, message);
    EXPECT_LT(message, everything);
    EXPECT_EQ(ran.output.find("users  ", users + 1), std::string::npos) << "users ran twice:\n" << ran.output;
    EXPECT_EQ(ran.output.find("no such table", everything), std::string::npos) << ran.output;
    EXPECT_EQ(ran.output.find("Database seeded."), std::string::npos) << ran.output;
}

}  // namespace
}  // namespace halvern::db::seed
