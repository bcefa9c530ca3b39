#include "process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace e2e;

TEST(JournalQueue, AnInvalidQueueSettingStopsTheBuild) {
    Workdir dir;
    struct Case {
        std::string env;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"QUEUE_CONNECTION=nope", "the default queue connection `nope` isn't defined"},
        {"DB_QUEUE_TABLE=my-jobs",
         "queue connection `database` uses the table `my-jobs`, which must be letters, digits and underscores, "
         "optionally schema-qualified"},
        {"DB_QUEUE_FAILED_TABLE=a.b.c",
         "failed jobs use the table `a.b.c`, which must be letters, digits and underscores, optionally schema-qualified"},
    };
    for (const Case& c : cases) {
        Outcome listed = run(dir.path, JOURNAL_EXECUTABLE, "list", c.env);
        EXPECT_EQ(listed.exit_code, 1) << c.env;
        EXPECT_TRUE(has(listed, "the application's queue is invalid: " + c.problem + "\n")) << listed.output;
    }
    EXPECT_EQ(run(dir.path, JOURNAL_EXECUTABLE, "list", "DB_QUEUE_TABLE=app.jobs").exit_code, 0);
}

}  // namespace
