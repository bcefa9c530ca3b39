#include "process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

using namespace e2e;

// A child that writes far more than a pipe holds (as a sanitizer's report does) and only then
// ends: the harness reads its output while the test waits for it, so the child ends and all it
// wrote is there. `sh serve --port 0` runs the script named `serve`; it ignores the interrupt, so
// its exit code is its own.
TEST(E2eHarness, ReadsAllAChildWritesBeyondWhatAPipeHolds) {
    Workdir dir;
    std::ofstream(dir.path / "serve") << "trap '' INT\n"
                                         "echo started\n"
                                         "i=0\n"
                                         "while [ $i -lt 5000 ]; do\n"
                                         "  echo 'a line of a long report, written to standard error' >&2\n"
                                         "  i=$((i + 1))\n"
                                         "done\n"
                                         "printf 'no line feed'\n"
                                         "exit 3\n";
    Server server(dir.path, {}, "/bin/sh");
    ASSERT_GT(server.pid, 0);
    EXPECT_EQ(server.line(), "started\n");
    EXPECT_EQ(server.stop(), 3);
    const std::string output = server.output();
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 5001);
    EXPECT_TRUE(output.ends_with("standard error\nno line feed")) << output.substr(output.size() - 100);
    EXPECT_EQ(server.line(), "a line of a long report, written to standard error\n");
}

TEST(E2eHarness, GivesTheLastLineWithoutALineFeedThenNothing) {
    Workdir dir;
    std::ofstream(dir.path / "serve") << "trap '' INT\nprintf 'one\\ntwo'\n";
    Server server(dir.path, {}, "/bin/sh");
    ASSERT_GT(server.pid, 0);
    EXPECT_EQ(server.line(), "one\n");
    EXPECT_EQ(server.line(), "two");
    EXPECT_EQ(server.line(), "");
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
