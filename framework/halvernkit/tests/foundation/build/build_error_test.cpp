/*
 * Tests BuildError's two renderings, the formatted report and the debug form. A table holds one
 * row per kind, written in enum order. For each row the test checks the report text, checks that
 * kind_name gives the row's name, and checks that the kind's numeric value equals the row index,
 * which also pins the enum's order and size. Text kinds append their message after a colon, and
 * list kinds and the env kind put each item on its own indented line. The refresh_database,
 * seed_once and duplicate log channel kinds use fixed sentences that embed their payload.
 */
#include <halvern/foundation/build_error.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace halvern::foundation {
namespace {

using Kind = BuildError::Kind;

// One row: the expected kind name, the error under test, and its full expected report.
struct ReportCase {
    std::string_view name;
    BuildError error;
    std::string_view report;
};

TEST(BuildErrorReport, EveryKindReadsAsItsHeading) {
    // RefreshDatabase carries the environment name and DuplicateLogChannel carries a channel, each
    // embedded in a fixed sentence rather than a heading; cloud_socket renders as
    // `halvern-cloud-socket`.
    const ReportCase cases[] = {
        {"Commands", BuildError::text(Kind::commands, "x"), "the application's console commands are invalid: x"},
        {"Schedule", BuildError::text(Kind::schedule, "x"), "the application's schedule is invalid: x"},
        {"Ticks", BuildError::text(Kind::ticks, "x"), "the application's ticks are invalid: x"},
        {"Session", BuildError::text(Kind::session, "x"), "the application's session driver is invalid: x"},
        {"Features", BuildError::text(Kind::features, "x"), "the application's feature store is invalid: x"},
        {"Cache", BuildError::text(Kind::cache, "x"), "the application's cache stores are invalid: x"},
        {"Search", BuildError::text(Kind::search, "x"), "the application's search engine is invalid: x"},
        {"Queue", BuildError::text(Kind::queue, "x"), "the application's queue is invalid: x"},
        {"Workflow", BuildError::text(Kind::workflow, "x"), "the application's workflows are invalid: x"},
        {"Migrations", BuildError::text(Kind::migrations, "x"), "the application's migrations are invalid: x"},
        {"RefreshDatabase", BuildError::text(Kind::refresh_database, "local"),
         "`refresh_database` drops tables, so it only runs when `APP_ENV` is `testing`, not `local`"},
        {"Seeders", BuildError::text(Kind::seeders, "x"), "the application's seeders are invalid: x"},
        {"SeedOnce", BuildError::seed_once(),
         "`seed_once` seeds the databases that `refresh_database` builds, so it needs `refresh_database` too"},
        {"Broadcast", BuildError::text(Kind::broadcast, "x"), "the application's broadcasting is invalid: x"},
        {"Mail", BuildError::text(Kind::mail, "x"), "the application's mailers are invalid: x"},
        {"Sms", BuildError::text(Kind::sms, "x"), "the application's SMS senders are invalid: x"},
        {"Hashing", BuildError::text(Kind::hashing, "x"), "the application's password hashing is invalid: x"},
        {"Env", BuildError(config::InvalidEnv{{"a", "b"}}), "the environment is invalid:\n  - a\n  - b"},
        {"Auth", BuildError::list(Kind::auth, {"x"}), "the application's authentication pages are invalid:\n  - x"},
        {"Routes", BuildError::list(Kind::routes, {"x", "y"}), "the application's routes are invalid:\n  - x\n  - y"},
        {"Services", BuildError::list(Kind::services, {"x"}), "the application's services are invalid:\n  - x"},
        {"DuplicateLogChannel", BuildError::duplicate_log_channel(config::logging::LogChannel::cloud_socket),
         "the `halvern-cloud-socket` log channel is listed twice: each destination may have one channel"},
        {"Cors", BuildError::text(Kind::cors, "x"), "the application's CORS section is invalid: x"},
    };
    // Pins the row count at 23; with the index check below, a new kind needs a row at its enum
    // position and this number raised.
    ASSERT_EQ(std::size(cases), 23U);
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const ReportCase& c = cases[index];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fmt::format("{}", c.error), c.report);
        EXPECT_EQ(kind_name(c.error.kind()), c.name);
        // The enum value must equal the row's position, so reordering the kinds fails here even if
        // every report still matches.
        EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), index);
    }
}

// The debug form is the bare kind name when there is no payload, a quoted string for text, a
// bracketed quoted list for lists, and a struct-like rendering for the environment problems.
TEST(BuildErrorReport, DebugFormShowsTheKindAndItsPayload) {
    EXPECT_EQ(BuildError::seed_once().debug(), "SeedOnce");
    EXPECT_EQ(BuildError::text(Kind::queue, "q").debug(), "Queue(\"q\")");
    EXPECT_EQ(BuildError::list(Kind::routes, {"a", "b"}).debug(), "Routes([\"a\", \"b\"])");
    EXPECT_EQ(BuildError(config::InvalidEnv{{"a"}}).debug(), "Env(InvalidEnv { problems: [\"a\"] })");
}

}  // namespace
}  // namespace halvern::foundation
