/*
 * Tests seeding runs and the seeder registry. The `seeders_test` namespace declares four seeders
 * in the package "seeders-test". Each one records its name in `ran_bodies`, so tests can see which
 * bodies actually ran. `outer` awaits `inner` twice, and `caller` wraps `failing`. `seed` runs a
 * seeding task through `run_seeding`, with the set of names already run and a report channel, and
 * then drains the reports. The `Seeders` tests use `discover` and hand-built entries via
 * `discover_from` to check deduplication, duplicate-name and default-seeder rules, and lookup
 * messages.
 */
#include <halvern/db/seeders.hpp>

#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace seeders_test {

// Shared by every seeder body. It is cleared before each run so that each test sees only its own
// bodies.
std::vector<std::string> ran_bodies;

HALVERN_SEEDER_IN("seeders-test", inner, false) {
    ran_bodies.push_back("inner");
    co_return halvern::Result<void>{};
}

HALVERN_SEEDER_IN("seeders-test", outer, true) {
    // Inside a seeding run, the second await of `inner` doesn't run its body again; outside a run,
    // both awaits do.
    if (auto first = co_await inner(); !first) co_return first;
    if (auto again = co_await inner(); !again) co_return again;
    ran_bodies.push_back("outer");
    co_return halvern::Result<void>{};
}

HALVERN_SEEDER_IN("seeders-test", failing, false) {
    ran_bodies.push_back("failing");
    co_return std::unexpected(halvern::error::Error::msg("boom"));
}

HALVERN_SEEDER_IN("seeders-test", caller, false) {
    auto failed = co_await failing();
    // `caller` still records itself after `failing` fails, and then passes that failure on.
    ran_bodies.push_back("caller");
    co_return failed;
}

}  // namespace seeders_test

namespace halvern::db::seeders {
namespace {

struct Seeded {
    Result<std::set<std::string>> names;
    std::vector<Report> reports;
};

// Clears the body log and runs the task with the given names counted as already run. Then it
// drains every report the run queued.
Seeded seed(task::Task<Result<void>> seeding, std::set<std::string> ran = {}) {
    seeders_test::ran_bodies.clear();
    auto channel = std::make_shared<ReportChannel>();
    auto names = testkit::run(run_seeding(std::move(seeding), std::move(ran), channel));
    std::vector<Report> reports;
    // The run closed the channel, so `recv` ends after the queued reports.
    while (auto report = testkit::run(channel->recv())) reports.push_back(std::move(*report));
    return {std::move(names), std::move(reports)};
}

std::vector<std::string> report_lines(const std::vector<Report>& reports) {
    std::vector<std::string> lines;
    for (const Report& r : reports) {
        // Each report becomes its name plus "ok" or "failed", followed by " / message" when the
        // report carries a message.
        lines.push_back(r.name + (r.failed ? " failed" : " ok") + (r.message ? " / " + *r.message : ""));
    }
    return lines;
}

TEST(SeedingRun, RunsEachSeederOnceAndReportsInnerSeedersFirst) {
    auto seeded = seed(seeders_test::outer());
    ASSERT_TRUE(seeded.names.has_value());
    // The returned set holds every seeder that ran, with `inner` listed once even though it was
    // awaited twice.
    EXPECT_EQ(*seeded.names, (std::set<std::string>{"inner", "outer"}));
    EXPECT_EQ(seeders_test::ran_bodies, (std::vector<std::string>{"inner", "outer"}));
    EXPECT_EQ(report_lines(seeded.reports), (std::vector<std::string>{"inner ok", "outer ok"}));
}

TEST(SeedingRun, SkipsTheNamesAlreadyRun) {
    // The names passed in stay in the result, including "other", which matches no seeder. `inner`
    // is skipped, so only `outer`'s body runs.
    auto seeded = seed(seeders_test::outer(), {"inner", "other"});
    ASSERT_TRUE(seeded.names.has_value());
    EXPECT_EQ(*seeded.names, (std::set<std::string>{"inner", "other", "outer"}));
    EXPECT_EQ(seeders_test::ran_bodies, (std::vector<std::string>{"outer"}));
    EXPECT_EQ(report_lines(seeded.reports), (std::vector<std::string>{"outer ok"}));
}

TEST(SeedingRun, NamesTheInnermostFailureOnceAndGivesOnlyItTheMessage) {
    auto seeded = seed(seeders_test::caller());
    ASSERT_FALSE(seeded.names.has_value());
    // The error names the innermost failing seeder. Only that report carries the message;
    // `caller`'s report is marked failed without one.
    EXPECT_EQ(seeded.names.error().to_string(), "seeder `failing` failed: boom");
    EXPECT_EQ(seeders_test::ran_bodies, (std::vector<std::string>{"failing", "caller"}));
    EXPECT_EQ(report_lines(seeded.reports), (std::vector<std::string>{"failing failed / boom", "caller failed"}));
}

TEST(SeedingRun, OutsideARunASeederJustRunsItsBody) {
    seeders_test::ran_bodies.clear();
    auto result = testkit::run(seeders_test::failing());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "boom");
    // Outside a run nothing is deduplicated, so `inner` runs twice here.
    auto twice = testkit::run([]() -> task::Task<Result<void>> {
        if (auto first = co_await seeders_test::inner(); !first) co_return first;
        co_return co_await seeders_test::inner();
    }());
    EXPECT_TRUE(twice.has_value());
    EXPECT_EQ(seeders_test::ran_bodies, (std::vector<std::string>{"failing", "inner", "inner"}));
}

SeederEntry entry(std::string_view name, std::string (*path)(), bool is_default = false) {
    // Every entry belongs to package "p". Its body returns a default task that these tests never
    // run.
    return SeederEntry{"p", name, path, [] { return task::Task<Result<void>>{}; }, is_default};
}

TEST(Seeders, CollectsTheDeclaredSeedersOfAPackageOnce) {
    Seeders seeders;
    seeders.discover("seeders-test");
    // Discovering the same package twice still yields the four seeders, not eight.
    seeders.discover("seeders-test");
    ASSERT_EQ(seeders.seeders().size(), 4u);
    EXPECT_EQ(seeders.check(), std::nullopt);
    EXPECT_EQ(seeders.seeders().at("inner").type_path(), "seeders_test::inner");
    // With no name, lookup returns the seeder declared with `true`, which is `outer`.
    EXPECT_EQ(seeders.find(std::nullopt).value().name, "outer");
    EXPECT_EQ(seeders.find("failing").value().name, "failing");
    // Lookup is case-sensitive. The message lists the defined seeders in sorted order.
    EXPECT_EQ(seeders.find("Failing").error().to_string(),
              "seeder `Failing` isn't defined; the seeders are caller, failing, inner, outer");
}

TEST(Seeders, ReportsTheFirstDuplicateNameWithTheSmallerPathFirst) {
    Seeders seeders;
    seeders.discover_from("p", {entry("a", [] { return std::string("z::a"); }), entry("a", [] { return std::string("m::a"); }),
                                entry("b", [] { return std::string("y::b"); }), entry("b", [] { return std::string("x::b"); })});
    // Entries are taken in type-path order, so the clash of `b` (at `y::b`) comes before that of `a` (at `z::a`).
    EXPECT_EQ(seeders.check(), "seeder `b` is defined by both `x::b` and `y::b`");
    // Despite the clash, a seeder named `a` is still registered, at `z::a`.
    EXPECT_EQ(seeders.seeders().at("a").type_path(), "z::a");
}

TEST(Seeders, AllowsOneDefaultSeederOnly) {
    Seeders seeders;
    seeders.discover_from("p", {entry("a", [] { return std::string("app::a"); }, true),
                                entry("b", [] { return std::string("app::b"); }, true)});
    // Two defaults are reported together, with both type paths.
    EXPECT_EQ(seeders.check(), "only one seeder may be `HALVERN_DEFAULT_SEEDER`, but `app::a` and `app::b` are");
}

TEST(Seeders, LookupFailuresSayWhatIsMissing) {
    Seeders none;
    // With no seeders at all, both a default lookup and a named lookup give the same hint.
    EXPECT_EQ(none.find(std::nullopt).error().to_string(), "there are no seeders; mark an async function with `HALVERN_SEEDER`");
    EXPECT_EQ(none.find("database").error().to_string(), "there are no seeders; mark an async function with `HALVERN_SEEDER`");
    Seeders no_default;
    no_default.discover_from("p", {entry("database", [] { return std::string("app::database"); })});
    EXPECT_EQ(no_default.find(std::nullopt).error().to_string(),
              "there's no default seeder; mark one with `HALVERN_DEFAULT_SEEDER`");
    EXPECT_EQ(no_default.find("users").error().to_string(), "seeder `users` isn't defined; the seeders are database");
}

}  // namespace
}  // namespace halvern::db::seeders
