/*
 * Checks how scheduled tasks are defined and described without running them: splitting command
 * lines into words, definition errors and Schedule::check messages, identities, cron expression
 * text, time windows, next due instants, environments, quoted command lines and the order
 * definitions run in. Most tests build a fresh Schedule and inspect a task it returns. The check
 * tests also use the test app for its services and its registered commands, inspire and report, to
 * which the scheduler's own commands are added.
 */
#include <halvern/console/commands.hpp>
#include <halvern/schedule/commands.hpp>
#include <halvern/schedule/schedule.hpp>
#include <halvern/schedule/words.hpp>

#include "support/instants.hpp"
#include "support/schedule_app.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

namespace {

using halvern::clock::Instant;
using halvern::schedule::Schedule;
using halvern::schedule::split_words;

using halvern::schedule::fakes::utc;
using halvern::schedule::fakes::utc_text;

// A nullopt words means the line must be refused.
struct WordsCase {
    const char* line;
    std::optional<std::vector<std::string>> words;
};

TEST(ScheduleWords, SplitsLikeAPosixShell) {
    // Inside double quotes a backslash only escapes the quote (`\d` keeps its backslash); outside
    // quotes it escapes the space; adjacent quoted pieces join into one word; an empty line gives
    // no words; an unclosed quote or a trailing backslash gives nullopt.
    const WordsCase cases[] = {
        {"inspire", std::vector<std::string>{"inspire"}},
        {"  report  --name 'two words' ", std::vector<std::string>{"report", "--name", "two words"}},
        {R"(a "b \"c\" \d" e\ f 'it'\''s')", std::vector<std::string>{"a", R"(b "c" \d)", "e f", "it's"}},
        {"", std::vector<std::string>{}},
        {"'open", std::nullopt},
        {"\"open", std::nullopt},
        {"trailing\\", std::nullopt},
    };
    for (const WordsCase& c : cases) {
        // Prints the line with any failure, since the loop shares one test.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(split_words(c.line), c.words);
    }
}

TEST(ScheduleCommand, TrimsTheLineAndRecordsWhatDoesntSplit) {
    Schedule schedule;
    auto& task = schedule.command("  report --name 'two words'  ");
    // The display name is the trimmed line with its quotes; the kind takes the first word and the
    // arguments are the remaining words unquoted.
    EXPECT_EQ(task.display_name(), "report --name 'two words'");
    EXPECT_EQ(std::get<halvern::schedule::task::CommandKind>(task.kind()).name, "report");
    EXPECT_EQ(task.arguments(), (std::vector<std::string>{"--name", "two words"}));
    // A line that doesn't split still makes a task, carrying a definition error instead of
    // failing.
    EXPECT_EQ(schedule.command("report 'open").definition_error(), "the command line has an unmatched quote or escape");
    EXPECT_EQ(schedule.command("   ").definition_error(), "the command line is empty");
}

// define builds the tasks into a fresh schedule; problem is the full text check must return.
struct CheckCase {
    const char* name;
    void (*define)(Schedule&);
    const char* problem;  // empty: none
};

// A callback that does nothing and succeeds.
halvern::schedule::task::Callback noop() {
    return []() -> halvern::task::Task<halvern::Result<>> { co_return halvern::Result<>{}; };
}

// A job dispatch that ignores both arguments and succeeds.
halvern::schedule::task::JobDispatch no_dispatch() {
    return [](std::optional<std::string>, std::optional<std::string>) -> halvern::task::Task<halvern::Result<>> {
        co_return halvern::Result<>{};
    };
}

// Several cases hold two problems to pin the order: a definition error beats an out-of-range
// minute, the missing name of a coordinated callback beats a zero lock, and a misplaced `args`
// beats a job's output file.
TEST(ScheduleCheck, ReportsEachTasksFirstProblemInOrder) {
    const CheckCase cases[] = {
        {"valid", [](Schedule& s) { s.command("inspire").hourly(); }, ""},
        {"definition first", [](Schedule& s) { s.command("report 'x").hourly_at(75); },
         "scheduled task `report 'x`: the command line has an unmatched quote or escape"},
        {"coordinated callback before the lock's length",
         [](Schedule& s) { s.callback("tidy", noop()).on_one_runner().without_overlapping(std::chrono::seconds(0)); },
         "scheduled task `tidy`: coordinated callbacks require a nonempty explicit name"},
        {"empty name counts as none",
         [](Schedule& s) { s.callback("tidy", noop()).name("").without_overlapping(); },
         "scheduled task `tidy`: coordinated callbacks require a nonempty explicit name"},
        {"zero lock", [](Schedule& s) { s.shell("true").without_overlapping(std::chrono::seconds(0)); },
         "scheduled task `true`: the overlap lock duration must be longer than zero"},
        {"args before output", [](Schedule& s) { s.job("mail", no_dispatch()).args({"x"}).send_output_to("out.log"); },
         "scheduled task `mail`: `args` is only supported for application commands and external programs"},
        {"queue on a command", [](Schedule& s) { s.command("inspire").on_queue("slow"); },
         "scheduled task `inspire`: `on_queue` and `on_connection` are only supported for scheduled jobs"},
        {"output of a job", [](Schedule& s) { s.job("mail", no_dispatch()).send_output_to("out.log"); },
         "scheduled task `mail`: output files are only supported for processes; callbacks and jobs use application logging"},
        {"unknown command", [](Schedule& s) { s.command("nope"); }, "scheduled task `nope`: application command `nope` isn't registered"},
        {"the scheduler itself", [](Schedule& s) { s.command("schedule:run"); },
         "scheduled task `schedule:run`: scheduler commands can't schedule themselves"},
        {"minute out of range", [](Schedule& s) { s.command("inspire").hourly_at(75); },
         "scheduled task `inspire`: the minute field `75` is out of range 0-59"},
        {"repeat of zero", [](Schedule& s) { s.command("inspire").repeat_every(0); },
         "scheduled task `inspire`: the repeat interval must be at least one second"},
        {"the first task's problem", [](Schedule& s) {
             // Two broken tasks: only the first one's problem is reported.
             s.command("nope");
             s.command("inspire").hourly_at(75);
         }, "scheduled task `nope`: application command `nope` isn't registered"},
    };
    auto app = halvern::schedule::fakes::schedule_app();
    // The commands the test app registered, inspire and report; copied per case below so each case
    // adds the scheduler's commands to its own set.
    const auto& known = *app.app.state()->find_builtin<halvern::console::Commands>();
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        Schedule schedule;
        c.define(schedule);
        // The scheduler's own commands and the tests' two.
        halvern::console::Commands all = known;
        // With the scheduler's commands known, `schedule:run` is reported as scheduling itself
        // rather than as unregistered.
        halvern::schedule::commands::register_commands(all);
        auto problem = schedule.check(app.app.services(), all);
        // value_or("") maps no problem to the empty text of the valid case.
        EXPECT_EQ(problem.value_or(""), c.problem);
    }
}

TEST(ScheduleCheck, AJobTaskNeedsARegisteredJobType) {
    Schedule schedule;
    // An unregistered job name still yields a task that keeps the name in its kind, with a
    // definition error explaining it.
    auto& job = schedule.job_named("no.such.job");
    ASSERT_TRUE(job.definition_error());
    EXPECT_EQ(job.definition_error()->rfind("no job named `no.such.job` is registered", 0), 0u) << *job.definition_error();
    EXPECT_EQ(std::get<halvern::schedule::task::JobKind>(job.kind()).name, "no.such.job");
}

TEST(ScheduleCheck, NamesTheFirstMissingServiceOfAValidTask) {
    // A local type no service provides, so a task that needs it is valid but can't be served.
    struct Mailer {};
    auto app = halvern::schedule::fakes::schedule_app();
    Schedule schedule;
    schedule.command("inspire").needs<Mailer>();
    auto problem = schedule.check(app.app.services(), *app.app.state()->find_builtin<halvern::console::Commands>());
    ASSERT_TRUE(problem);
    // Only the part naming the task is checked; the rest of the message isn't pinned.
    EXPECT_NE(problem->find("the scheduled task `inspire`"), std::string::npos) << *problem;
}

TEST(ScheduleTask, IdentityCoversWhatTellsTasksApart) {
    Schedule schedule;
    auto& inspire = schedule.command("inspire").hourly();
    // The identity is fixed for a given definition, so the exact text is pinned: the 19-character
    // `framework/schedule-` prefix and 64 more, 83 in all.
    EXPECT_EQ(inspire.identity(), "framework/schedule-0359566f914b2db696b4d5ba35a08c77104974a9f7c3c348f53c7ec7d865e167");
    EXPECT_EQ(inspire.identity().size(), 83u);
    // Each call makes a new callback task named "tidy", optionally given an explicit name.
    auto named = [&](std::optional<std::string> name) {
        auto& task = schedule.callback("tidy", noop());
        if (name) task.name(*name);
        return task.identity();
    };
    // An empty name gives the same identity as no name, matching how check treats it.
    EXPECT_EQ(named(std::nullopt), named(""));
    EXPECT_NE(named("a"), named("b"));
    // Changing the repeat interval or the arguments changes the identity.
    EXPECT_NE(schedule.command("inspire").hourly().repeat_every(5).identity(), inspire.identity());
    EXPECT_NE(schedule.command("inspire --x").hourly().identity(), inspire.identity());
}

TEST(ScheduleTask, FrequenciesWriteTheirFields) {
    Schedule schedule;
    // Fields are minute, hour, day of month, month and weekday; hourly_at(30) sets the minute,
    // daily_at(3, 15) the hour then the minute, weekly_on(1, 8) the weekday and hour, and
    // monthly_on(15) the day at midnight.
    EXPECT_EQ(schedule.command("inspire").hourly().expression_text(), "0 * * * *");
    EXPECT_EQ(schedule.command("inspire").hourly_at(30).expression_text(), "30 * * * *");
    EXPECT_EQ(schedule.command("inspire").daily_at(3, 15).expression_text(), "15 3 * * *");
    EXPECT_EQ(schedule.command("inspire").weekly_on(1, 8).expression_text(), "0 8 * * 1");
    EXPECT_EQ(schedule.command("inspire").monthly_on(15).expression_text(), "0 0 15 * *");
}

TEST(ScheduleTask, WindowsIncludeBothEndsAndMayRunPastMidnight) {
    auto app = halvern::schedule::fakes::schedule_app();
    Schedule schedule;
    auto& night = schedule.command("inspire").between(std::chrono::hours(22), std::chrono::hours(6));
    auto& day = schedule.command("inspire").unless_between(std::chrono::hours(22), std::chrono::hours(6));
    // 600 minutes is 10:00, so the window opens and closes in that one minute.
    auto& one = schedule.command("inspire").between(std::chrono::minutes(600), std::chrono::minutes(600));
    struct WindowCase {
        const char* at;
        bool night;
        bool one;
    };
    // 06:00:59 still counts as inside the night window and 06:01:00 doesn't, so the end includes
    // its whole minute; likewise 10:00:30 passes the 10:00-10:00 window.
    const WindowCase cases[] = {
        {"2026-03-14T23:30:00", true, false},
        {"2026-03-14T06:00:59", true, false},
        {"2026-03-14T06:01:00", false, false},
        {"2026-03-14T10:00:30", false, true},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.at);
        // filters_pass is a coroutine, so it runs through the app.
        EXPECT_EQ(*app.app.run(night.filters_pass(utc(c.at))), c.night);
        // unless_between passes exactly when the matching between window doesn't.
        EXPECT_EQ(*app.app.run(day.filters_pass(utc(c.at))), !c.night);
        EXPECT_EQ(*app.app.run(one.filters_pass(utc(c.at))), c.one);
    }
}

TEST(ScheduleTask, NextDueTakesTheNextRepetitionSlotInADueMinute) {
    Schedule schedule;
    auto& fifteen = schedule.command("inspire").every_minute().repeat_every(15);
    // Slots count from the start of a due minute in steps of 15 s: from 12:00:07 the next is
    // 12:00:15; from 12:00:45 the next step is 12:01:00, itself a due minute.
    EXPECT_EQ(utc_text(fifteen.next_due(utc("2026-03-14T12:00:07"))), "2026-03-14T12:00:15");
    EXPECT_EQ(utc_text(fifteen.next_due(utc("2026-03-14T12:00:45"))), "2026-03-14T12:01:00");
    auto& hourly = schedule.command("inspire").hourly().repeat_every(25);
    // Hourly with 25 s steps: slots at 0, 25, 50 and 75 s after 12:00:00, so 12:00:52 leads to
    // 12:01:15; by 12:30:00 the next is the following hour.
    EXPECT_EQ(utc_text(hourly.next_due(utc("2026-03-14T12:00:52"))), "2026-03-14T12:01:15");
    EXPECT_EQ(utc_text(hourly.next_due(utc("2026-03-14T12:30:00"))), "2026-03-14T13:00:00");
}

TEST(ScheduleTask, DueOnlyInItsEnvironments) {
    halvern::config::Config config;
    Schedule schedule;
    auto& task = schedule.command("inspire").environments({"staging"});
    // The default config's environment isn't "staging", so the task is never due there.
    EXPECT_FALSE(task.is_due(utc("2026-03-14T10:00:00"), config));
    config.app.environment = halvern::config::app::Environment::named("staging");
    EXPECT_TRUE(task.is_due(utc("2026-03-14T10:00:00"), config));
}

TEST(ScheduleTask, CommandLinesQuoteEachArgument) {
    Schedule schedule;
    // Application commands are prefixed with `app`; the name is left bare.
    EXPECT_EQ(schedule.command("inspire").command_line(), "app inspire");
    // Each argument is single-quoted, and an embedded apostrophe becomes `'\''`.
    EXPECT_EQ(schedule.command("report \"it's\" plain").command_line(), "app report 'it'\\''s' 'plain'");
    // Exec quotes its arguments but not the program path.
    EXPECT_EQ(schedule.exec("/usr/bin/env", {"a b"}).command_line(), "/usr/bin/env 'a b'");
    // A shell line is returned exactly as written.
    EXPECT_EQ(schedule.shell("echo \"hi\" | wc -c").command_line(), "echo \"hi\" | wc -c");
    // Callbacks have no command line.
    EXPECT_EQ(schedule.callback("tidy", noop()).command_line(), std::nullopt);
}

TEST(ScheduleDefinitions, RunInTheOrderOfTheirTypeNames) {
    std::vector<halvern::schedule::ScheduleDefinition> definitions{
        {"app", "app::z", [](Schedule& s, const halvern::config::Config&) { s.command("z"); }},
        {"other", "app::b", [](Schedule& s, const halvern::config::Config&) { s.command("other"); }},
        {"app", "app::a", [](Schedule& s, const halvern::config::Config&) { s.command("a"); }},
    };
    Schedule schedule;
    // Only definitions under "app" run, sorted by type name, so `app::a` adds its task before
    // `app::z`; the "other" definition is skipped.
    halvern::schedule::define_from(schedule, "app", definitions, halvern::config::Config{});
    ASSERT_EQ(schedule.tasks().size(), 2u);
    EXPECT_EQ(schedule.tasks()[0].display_name(), "a");
    EXPECT_EQ(schedule.tasks()[1].display_name(), "z");
}

}  // namespace
