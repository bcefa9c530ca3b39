#include "process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

// A workflow run moved by its advance jobs through the database queue on the journal's SQLite
// file, worked by the queue worker's own loop.
namespace {

using namespace e2e;

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Workflow, AdvancesARunThroughItsQueuedJobsToCompletion) {
    Workdir dir;
    fs::create_directories(dir.path / "storage/app");
    const std::string env = "APP_ENV=local DB_CONNECTION=sqlite QUEUE_CONNECTION=database WORKFLOW_STORE=memory";
    Outcome migrated = run(dir.path, JOURNAL_EXECUTABLE, "migrate", env);
    ASSERT_EQ(migrated.exit_code, 0) << migrated.output;
    const fs::path steps = dir.path / "steps.txt";
    Outcome driven = run(dir.path, WORKFLOW_FIXTURE_EXECUTABLE, "workflows:drive ada",
                         env + " WORKFLOW_FIXTURE_STEPS='" + steps.string() + "'");
    ASSERT_EQ(driven.exit_code, 0) << driven.output;
    // Two advances: the first parks at the sleep, whose wake-up job the worker takes next.
    std::size_t jobs = 0;
    for (std::size_t at = driven.output.find("workflow fixture.greeting"); at != std::string::npos;
         at = driven.output.find("workflow fixture.greeting", at + 1)) {
        ++jobs;
    }
    EXPECT_EQ(jobs, 2u) << driven.output;
    EXPECT_TRUE(has(driven, "status completed\n")) << driven.output;
    EXPECT_TRUE(has(driven, "output \"hi ada, thanks for hello\"\n")) << driven.output;
    EXPECT_TRUE(has(driven,
                    "entry step greet completed tries 1\n"
                    "entry sleep pause completed tries 0\n"
                    "entry inbox reply completed tries 0\n"
                    "entry step thank completed tries 1\n"))
        << driven.output;
    EXPECT_EQ(lines_of(steps), (std::vector<std::string>{"greet ada", "thank hello"}));
    Outcome left = run(dir.path, "/usr/bin/sqlite3",
                       "storage/app/database.sqlite \"SELECT (SELECT count(*) FROM jobs) || ' ' || "
                       "(SELECT count(*) FROM failed_jobs)\"");
    EXPECT_EQ(left.output, "0 0\n");
}

}  // namespace
