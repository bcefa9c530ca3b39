/*
 * Tests the listing, lock-clearing and interrupt commands of the scheduler. `run_listing` runs any
 * such command on a capturing console, optionally verbose, at the frozen application clock. It
 * returns the exit code, stdout and stderr. The tests check the table and JSON forms with next-run
 * times and distances, the marking and clearing of held overlap locks, the warning for a
 * process-local cache store, and the interrupt value written to the cache.
 */
#include <halvern/cache/functions.hpp>
#include <halvern/cache/repository.hpp>
#include <halvern/console/console.hpp>
#include <halvern/schedule/commands.hpp>
#include <halvern/schedule/schedule.hpp>
#include <halvern/task/time_source.hpp>

#include "support/instants.hpp"
#include "support/schedule_app.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

namespace {

using halvern::Result;
using halvern::clock::Instant;
using halvern::console::Console;
using halvern::schedule::Schedule;

using halvern::schedule::fakes::utc;

struct ListingOutput {
    Result<halvern::console::ExitCode> code;
    std::string out;
    std::string err;
};

template <class Command>
ListingOutput run_listing(const halvern::schedule::fakes::ScheduleApp& app, Command command, std::shared_ptr<const Schedule> schedule,
           bool verbose = false) {
    Console console = Console::capturing();
    // Verbose output shows the full command, `app inspire`, in the table.
    if (verbose) console.set_verbosity(halvern::console::Verbosity::verbose);
    auto code = app.app.run(command.run(std::move(schedule), console));
    auto [out, err] = std::move(console).into_output();
    return {std::move(code), std::move(out), std::move(err)};
}

TEST(ScheduleListCommand, ShowsEachTasksNextRunAsATableOrJson) {
    auto app = halvern::schedule::fakes::schedule_app();
    app.app.freeze_at(utc("2026-03-14T09:15:30"));
    auto schedule = std::make_shared<Schedule>();
    schedule->command("inspire").hourly();
    ListingOutput table = run_listing(app, halvern::schedule::commands::List{}, schedule);
    // At 09:15:30, an hourly task is next due at 10:00:00. That is 44 minutes 30 seconds away, and
    // the JSON shows it as `44 minutes`.
    EXPECT_EQ(table.out, "Task     Schedule   Next run (UTC)       \ninspire  0 * * * *  2026-03-14 10:00:00  \n");
    ListingOutput verbose = run_listing(app, halvern::schedule::commands::List{}, schedule, true);
    EXPECT_NE(verbose.out.find("inspire  app inspire  0 * * * *"), std::string::npos) << verbose.out;
    ListingOutput json = run_listing(app, halvern::schedule::commands::List{.json = true}, schedule);
    EXPECT_EQ(json.out,
              "[{\"expression\":\"0 * * * *\",\"command\":\"app inspire\",\"description\":null,"
              "\"next_due_date\":\"2026-03-14 10:00:00 +00:00\",\"next_due_date_human\":\"44 minutes from now\","
              "\"timezone\":\"UTC\",\"has_mutex\":false,\"repeat_seconds\":null,\"environments\":[],"
              "\"on_one_server\":false}]\n");
    // An empty schedule gives `[]` on stdout in JSON form. The table form instead writes a message
    // to stderr.
    ListingOutput empty = run_listing(app, halvern::schedule::commands::List{.json = true}, std::make_shared<Schedule>());
    EXPECT_EQ(empty.out, "[]\n");
    ListingOutput none = run_listing(app, halvern::schedule::commands::List{}, std::make_shared<Schedule>());
    EXPECT_EQ(none.err, "No scheduled tasks found.\n");
}

struct HumanCase {
    const char* now;
    const char* expression;
    const char* human;
};

TEST(ScheduleListCommand, SaysHowFarTheNextRunIs) {
    // The distances are given in whole units, rounded down. For example, 23:58:45 to midnight is
    // 75 seconds and reads `1 minute`, and 14 March 10:00 to 14 April 09:00 is 30 days 23 hours
    // and reads `4 weeks`.
    const HumanCase cases[] = {
        {"2026-03-14T10:00:30", "* * * * *", "30 seconds from now"},
        {"2026-03-14T10:00:00", "* * * * *", "1 minute from now"},
        {"2026-12-31T23:58:45", "0 * * * *", "1 minute from now"},
        {"2026-03-14T10:00:00", "0 11 15 * *", "1 day from now"},
        {"2026-03-14T10:00:00", "0 10 22 * *", "1 week from now"},
        {"2026-03-14T10:00:00", "0 9 14 * *", "4 weeks from now"},
        {"2026-03-14T10:00:00", "0 10 14 3 *", "1 year from now"},
    };
    for (const HumanCase& c : cases) {
        SCOPED_TRACE(std::string(c.now) + " " + c.expression);
        auto app = halvern::schedule::fakes::schedule_app();
        app.app.freeze_at(utc(c.now));
        auto schedule = std::make_shared<Schedule>();
        auto& task = schedule->command("inspire");
        // The expression is split on whitespace, and each of its five fields is set by index.
        std::istringstream fields(c.expression);
        for (std::size_t index = 0; index < 5; ++index) {
            std::string field;
            fields >> field;
            task.set_field(index, field);
        }
        ListingOutput json = run_listing(app, halvern::schedule::commands::List{.json = true}, schedule);
        EXPECT_NE(json.out.find(fmt::format("\"next_due_date_human\":\"{}\"", c.human)), std::string::npos) << json.out;
    }
}

TEST(ScheduleListCommand, MarksHeldLocksAndWarnsOfAStoreInOneProcess) {
    auto app = halvern::schedule::fakes::schedule_app();
    app.app.freeze_at(utc("2026-03-14T09:15:30"));
    auto schedule = std::make_shared<Schedule>();
    auto& locked = schedule->command("inspire").hourly().without_overlapping();
    schedule->command("report").every_minute().repeat_every(30);
    // The lock is held from outside, so the list command shows the task as `[locked]`.
    auto lock = app.app.sync([&] { return *locked.overlap_lock(std::nullopt); });
    ASSERT_TRUE(*app.app.run(lock->acquire()));
    ListingOutput table = run_listing(app, halvern::schedule::commands::List{}, schedule);
    // The warning about the `memory` store must start stderr, which is what comparing `rfind` at
    // position 0 with 0 checks.
    EXPECT_EQ(table.err.rfind("Cache store `memory` keeps its locks in one process", 0), 0u) << table.err;
    EXPECT_NE(table.out.find("inspire [locked]  0 * * * *  "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Repeat"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("30s"), std::string::npos) << table.out;
    ListingOutput cleared = run_listing(app, halvern::schedule::commands::ClearCache{}, schedule);
    EXPECT_EQ(cleared.err, "Overlap lock cleared for `inspire`.\n");
    // The first clear removed the only held lock, so a second clear finds none.
    ListingOutput again = run_listing(app, halvern::schedule::commands::ClearCache{}, schedule);
    EXPECT_EQ(again.err, "No overlap locks found.\n");
    ListingOutput listed = run_listing(app, halvern::schedule::commands::List{}, schedule);
    EXPECT_EQ(listed.out.find("[locked]"), std::string::npos) << listed.out;
}

TEST(ScheduleInterruptCommand, WritesANewSignalOrRefusesAStoreThatKeepsNothing) {
    auto app = halvern::schedule::fakes::schedule_app();
    auto schedule = std::make_shared<Schedule>();
    ListingOutput sent = run_listing(app, halvern::schedule::commands::Interrupt{}, schedule);
    EXPECT_EQ(sent.code, 0);
    EXPECT_EQ(sent.err,
              "Cache store `memory` only reaches this process. Set `CACHE_STORE` to a shared store, such as "
              "`database`, or call `use_cache` with one.\nInterrupt signal sent.\n");
    auto read = [&] {
        // Reads the interrupt key from the default cache store. A schedule that has not called
        // `use_cache` is expected to write there.
        return *app.app.run([]() -> halvern::task::Task<Result<std::optional<std::string>>> {
            auto store = halvern::cache::default_store();
            auto reading = store->get<std::string>("halvern:schedule-interrupt");
            co_return co_await std::move(reading);
        }());
    };
    auto first = read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 36u);
    EXPECT_EQ((*first)[14], '7');
    (void)run_listing(app, halvern::schedule::commands::Interrupt{}, schedule);
    // Each interrupt writes a new value, so a second send changes what is stored.
    EXPECT_NE(read(), first);
    auto discarding = std::make_shared<Schedule>();
    discarding->use_cache("discard");
    // A store that keeps nothing could never pass the interrupt on, so the command fails instead
    // of sending it.
    ListingOutput refused = run_listing(app, halvern::schedule::commands::Interrupt{}, discarding);
    ASSERT_FALSE(refused.code);
    EXPECT_EQ(fmt::format("{}", refused.code.error()).find("the cache store `discard` keeps nothing"), 0u);
}

}  // namespace
