/*
 * Each test gets a migrated SQLite project in a scratch directory. `at` runs the journal with a
 * preloaded clock shim, so the child sees a fixed UTC time and the schedule's output can be
 * compared exactly. The tests cover listing, running and interrupting. They also check that output
 * is forwarded to a Unix log socket, and that two schedulers running at once on one database split
 * a task between them. `schedule:work` runs as a `Server`, so its lines can be read while it runs
 * and then stopped with a signal.
 */
#include "process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/un.h>

namespace {

namespace fs = std::filesystem;

using e2e::has;
using e2e::Outcome;

// The environment that makes the journal (and its children) see `utc` ("2026-03-14 09:15:30")
// as now: the wall-clock shim, preloaded after the sanitizer's runtime when there is one.
std::string clock_at(const char* utc) {
    std::tm parts{};
    std::istringstream(utc) >> std::get_time(&parts, "%Y-%m-%d %H:%M:%S");
    // The offset is taken when this is called, so the child, which starts a moment later, reads a
    // time slightly past `utc`. For example, 09:15:30 leads to "44 minutes from now" for 10:00.
    auto target = std::chrono::system_clock::from_time_t(::timegm(&parts));
    auto offset = std::chrono::duration_cast<std::chrono::nanoseconds>(target - std::chrono::system_clock::now());
    // An empty `SANITIZER_RUNTIME` preloads only the shim. Otherwise the two libraries are joined
    // with a colon, the runtime first.
    std::string preload = std::string(SANITIZER_RUNTIME).empty() ? std::string(CLOCK_SHIM)
                                                                  : std::string(SANITIZER_RUNTIME) + ":" + CLOCK_SHIM;
    // The result is one space-separated string; the `work` tests split it into separate entries
    // for `Server`.
    return "LD_PRELOAD=" + preload + " HALVERN_TEST_CLOCK_OFFSET_NS=" + std::to_string(offset.count());
}

// The lines of `text` with their trailing blanks removed.
std::string trimmed_lines(const std::string& text) {
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // A line made only of spaces gives `npos`, and adding 1 wraps it to 0, so the whole line
        // is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    return out;
}

// A scratch directory with the journal's SQLite database, migrated.
struct ScheduleProject {
    e2e::Workdir dir;
    ScheduleProject() {
        fs::create_directories(dir.path / "storage/app");
        Outcome migrated = run("migrate");
        EXPECT_EQ(migrated.exit_code, 0) << migrated.output;
    }
    // `APP_ENV` and `DB_CONNECTION` always come first; any extra settings are appended after them.
    Outcome run(const std::string& args, const std::string& env = "") const {
        return e2e::run(dir.path, JOURNAL_EXECUTABLE, args, "APP_ENV=local DB_CONNECTION=sqlite " + env);
    }
    Outcome at(const char* utc, const std::string& args, const std::string& env = "") const {
        return run(args, clock_at(utc) + " " + env);
    }
    std::string sql(const std::string& statement) const {
        // The output is returned raw, so counts compare with a trailing newline, as in "0\n".
        return e2e::run(dir.path, "/usr/bin/sqlite3", "storage/app/database.sqlite \"" + statement + "\"").output;
    }
};

TEST(JournalSchedule, ListsAndHelpShowTheCommands) {
    ScheduleProject project;
    Outcome list = project.run("list");
    for (const char* line : {"schedule:clear-cache  Clear scheduled task overlap locks",
                             "schedule:interrupt    Interrupt the current scheduler run",
                             "schedule:list         List scheduled tasks", "schedule:run          Run due scheduled tasks",
                             "schedule:work         Run the scheduler every minute"}) {
        EXPECT_TRUE(has(list, line)) << line << "\n" << list.output;
    }
    Outcome run_help = project.run("help schedule:run");
    EXPECT_TRUE(has(run_help, "--silent-when-idle")) << run_help.output;
    EXPECT_TRUE(has(run_help, "Say nothing when no task is due, as `schedule:work` runs it every minute")) << run_help.output;
    EXPECT_TRUE(has(project.run("help schedule:list"), "Print the tasks as JSON"));
}

TEST(JournalSchedule, ListsTheHourlyInspireWithItsNextRun) {
    ScheduleProject project;
    Outcome table = project.at("2026-03-14 09:15:30", "schedule:list");
    EXPECT_EQ(table.exit_code, 0) << table.output;
    // "0 * * * *" is due at minute 0, so from 09:15:30 the next run is 10:00:00.
    EXPECT_EQ(trimmed_lines(table.output), "Task     Schedule   Next run (UTC)\ninspire  0 * * * *  2026-03-14 10:00:00\n");
    Outcome verbose = project.at("2026-03-14 09:15:30", "schedule:list -v");
    EXPECT_EQ(trimmed_lines(verbose.output),
              "Task     Command      Schedule   Next run (UTC)\ninspire  app inspire  0 * * * *  2026-03-14 10:00:00\n");
    Outcome json = project.at("2026-03-14 09:15:30", "schedule:list --json");
    EXPECT_EQ(json.output,
              "[{\"expression\":\"0 * * * *\",\"command\":\"app inspire\",\"description\":null,"
              "\"next_due_date\":\"2026-03-14 10:00:00 +00:00\",\"next_due_date_human\":\"44 minutes from now\","
              "\"timezone\":\"UTC\",\"has_mutex\":false,\"repeat_seconds\":null,\"environments\":[],"
              "\"on_one_server\":false}]\n");
    // From the last minutes of the year, the next top of the hour rolls over into the next year.
    Outcome new_year = project.at("2026-12-31 23:58:45", "schedule:list --json");
    EXPECT_TRUE(has(new_year, "\"next_due_date\":\"2027-01-01 00:00:00 +00:00\",\"next_due_date_human\":\"1 minute from now\""))
        << new_year.output;
}

TEST(JournalSchedule, RunStartsInspireAtTheTopOfTheHourOnly) {
    ScheduleProject project;
    // A few seconds after 10:01 and after 10:59, nothing is due. `--silent-when-idle` then prints
    // nothing at all.
    for (const char* idle : {"2026-03-14 10:01:05", "2026-03-14 10:59:05"}) {
        Outcome nothing = project.at(idle, "schedule:run");
        EXPECT_EQ(nothing.exit_code, 0) << nothing.output;
        EXPECT_EQ(nothing.output, "No scheduled tasks are due.\n") << idle;
        Outcome silent = project.at(idle, "schedule:run --silent-when-idle");
        EXPECT_EQ(silent.exit_code, 0);
        EXPECT_EQ(silent.output, "");
    }
    // Five seconds into the 10:00 minute, `inspire` is due and reports its duration.
    Outcome ran = project.at("2026-03-14 10:00:05", "schedule:run");
    EXPECT_EQ(ran.exit_code, 0) << ran.output;
    EXPECT_TRUE(std::regex_match(ran.output, std::regex("inspire  [0-9.]+(ms|s)\n"))) << ran.output;
    Outcome quiet = project.at("2026-03-14 10:00:05", "schedule:run --quiet");
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.output, "");
}

// A Unix socket that keeps what its connections send.
struct LogListener {
    fs::path path;
    int fd = -1;
    std::thread reader;
    std::mutex mutex;
    std::string received;

    // `snprintf` cuts the path to the size of `sun_path`, so a longer path would bind a different
    // name.
    explicit LogListener(fs::path where) : path(std::move(where)) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 8), 0);
        // The thread accepts one connection at a time and appends what it reads under the mutex,
        // so `text` can read concurrently.
        reader = std::thread([this] {
            for (;;) {
                int client = ::accept(fd, nullptr, nullptr);
                if (client < 0) return;
                char buffer[4096];
                for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) > 0;) {
                    std::lock_guard lock(mutex);
                    received.append(buffer, static_cast<std::size_t>(n));
                }
                ::close(client);
            }
        });
    }
    // The loop ends only when `accept` fails, so the socket is shut down and closed before `join`
    // waits for the thread.
    ~LogListener() {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        reader.join();
    }
    std::string text() {
        std::lock_guard lock(mutex);
        return received;
    }
};

TEST(JournalSchedule, OnTheHostedPlatformTheTasksOutputGoesToTheLogSocket) {
    ScheduleProject project;
    LogListener listener(project.dir.path / "cloud.sock");
    Outcome ran = project.at("2026-03-14 10:00:05", "schedule:run",
                             "HALVERN_CLOUD=true HALVERN_CLOUD_LOG_SOCKET=unix://" + listener.path.string());
    EXPECT_EQ(ran.exit_code, 0) << ran.output;
    // The data can arrive after the command exits, so this waits up to 100 × 20 ms = 2 s for the
    // first bytes.
    for (int tries = 0; tries < 100 && listener.text().empty(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(listener.text().empty());
}

TEST(JournalSchedule, ClearCacheAndInterruptUseTheSchedulesStore) {
    ScheduleProject project;
    Outcome cleared = project.run("schedule:clear-cache");
    EXPECT_EQ(cleared.exit_code, 0) << cleared.output;
    EXPECT_EQ(cleared.output, "No overlap locks found.\n");
    Outcome memory = project.run("schedule:interrupt");
    EXPECT_EQ(memory.exit_code, 0) << memory.output;
    // The `memory` store only warns and still sends the signal, while `discard` refuses with exit
    // code 1.
    EXPECT_EQ(memory.output,
              "Cache store `memory` only reaches this process. Set `CACHE_STORE` to a shared store, such as `database`, "
              "or call `use_cache` with one.\nInterrupt signal sent.\n");
    Outcome discard = project.run("schedule:interrupt", "CACHE_STORE=discard");
    EXPECT_EQ(discard.exit_code, 1);
    EXPECT_TRUE(has(discard, "the cache store `discard` keeps nothing")) << discard.output;
    const std::string store = "CACHE_STORE=database CACHE_PREFIX=p_";
    std::string values[2];
    for (std::string& value : values) {
        Outcome sent = project.at("2026-03-14 10:00:05", "schedule:interrupt", store);
        EXPECT_EQ(sent.exit_code, 0) << sent.output;
        EXPECT_EQ(sent.output, "Interrupt signal sent.\n");
        // The key carries the `p_` prefix from `CACHE_PREFIX`.
        value = project.sql("SELECT value || '|' || expiration FROM cache WHERE key = 'p_halvern:schedule-interrupt'");
        // The value must be a version-7 UUID, quoted, and the expiration must fall an hour after
        // the shimmed 10:00:05.
        EXPECT_TRUE(std::regex_match(value, std::regex("\"[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\""
                                                       "\\|2026-03-14T11:00:0.*\n")))
            << value;
    }
    // Each interrupt writes a new value, so the two sends differ.
    EXPECT_NE(values[0], values[1]);
}

TEST(JournalSchedule, TwoSchedulersOnOneDatabaseRunACoordinatedTaskOnce) {
    ScheduleProject project;
    const std::string env = "APP_ENV=local DB_CONNECTION=sqlite CACHE_STORE=database " + clock_at("2026-03-14 10:00:05");
    Outcome runs[2];
    // The two schedulers run at the same moment, one on a thread and one on this thread, against
    // the same database and the same shimmed minute.
    std::thread second([&] { runs[1] = e2e::run(project.dir.path, SCHEDULE_FIXTURE_EXECUTABLE, "schedule:run", env); });
    runs[0] = e2e::run(project.dir.path, SCHEDULE_FIXTURE_EXECUTABLE, "schedule:run", env);
    second.join();
    for (const Outcome& run : runs) EXPECT_EQ(run.exit_code, 0) << run.output;
    // Each task ran in one of the two processes; the other skipped it and printed nothing for it.
    std::ifstream log(project.dir.path / "ran.log");
    std::string lines((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The log must hold two lines, one "claimed" and one "locked".
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    EXPECT_NE(lines.find("claimed\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("locked\n"), std::string::npos) << lines;
    const std::string both = runs[0].output + runs[1].output;
    // Between them, the two processes print two lines.
    EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2) << both;
    // The overlap lock is free again; the minute's claim stays for the hour.
    EXPECT_EQ(project.sql("SELECT count(*) FROM cache_locks WHERE key LIKE '%:overlap'"), "0\n");
    EXPECT_EQ(project.sql("SELECT count(*) FROM cache_locks WHERE key LIKE '%framework/schedule-%:29558040'"), "1\n");
}

TEST(JournalSchedule, WorkStartsOneRunAtTheMinuteAndStopsOnCtrlC) {
    ScheduleProject project;
    std::vector<std::string> env{"APP_ENV=local", "DB_CONNECTION=sqlite"};
    // The clock string is split at spaces into separate entries for `Server`.
    std::istringstream shifted(clock_at("2026-03-14 10:59:57"));
    for (std::string part; shifted >> part;) env.push_back(part);
    e2e::Server work(project.dir.path, env, JOURNAL_EXECUTABLE, {"schedule:work"});
    // At 10:59:57 the minute turns about three seconds later, so the banner line is followed by
    // one `inspire` run.
    EXPECT_EQ(work.line(), "Running scheduled tasks every minute. Press Ctrl+C to stop.\n");
    std::string ran = work.line();
    EXPECT_TRUE(std::regex_match(ran, std::regex("inspire  [0-9.]+(ms|s)\n"))) << ran;
    // The rest of the minute starts nothing more.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(work.stop(), 0);
    EXPECT_EQ(work.output(), "Running scheduled tasks every minute. Press Ctrl+C to stop.\n" + ran);
}

TEST(JournalSchedule, QuietWorkPassesItsQuietToTheRuns) {
    ScheduleProject project;
    std::vector<std::string> env{"APP_ENV=local", "DB_CONNECTION=sqlite"};
    std::istringstream shifted(clock_at("2026-03-14 10:59:58"));
    for (std::string part; shifted >> part;) env.push_back(part);
    e2e::Server work(project.dir.path, env, JOURNAL_EXECUTABLE, {"schedule:work", "--quiet"});
    // Starting at 10:59:58, 3.5 seconds cross the top of the hour, so a run takes place. `--quiet`
    // must keep both the banner and that run's line out of the output.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(work.stop(), 0);
    EXPECT_EQ(work.output(), "");
}

}  // namespace
