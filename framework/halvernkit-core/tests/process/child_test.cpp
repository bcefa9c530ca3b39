/*
 * Spawns real child processes through /bin/sh and checks how they end, what they inherit, and what
 * dropping a handle does. wait_for drives the asynchronous wait to completion on a test runtime,
 * while wait_blocking waits on the calling thread.
 */
#include <halvern/process/child.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace halvern::process {
namespace {

Command shell(std::string line) { return Command{.program = "/bin/sh", .args = {"-c", std::move(line)}}; }

// Wraps the child's asynchronous wait in a coroutine and blocks in testkit::run until it produces
// the exit status or an error.
std::expected<ExitStatus, std::error_code> wait_for(Child& child) {
    return testkit::run([](Child* child) -> task::Task<std::expected<ExitStatus, std::error_code>> {
        auto waiting = child->wait();
        co_return co_await std::move(waiting);
    }(&child));
}

TEST(ChildProcess, EndsWithItsCodeOrTheSignalThatEndedIt) {
    struct StatusCase {
        const char* line;
        std::optional<int> code;
        std::optional<int> signal;
    };
    // "kill -9 $$" makes the shell kill itself, so that child has no exit code, only the signal.
    const StatusCase cases[] = {{"exit 0", 0, std::nullopt}, {"exit 3", 3, std::nullopt}, {"kill -9 $$", std::nullopt, SIGKILL}};
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.line);
        auto child = spawn(shell(c.line));
        ASSERT_TRUE(child) << child.error().message();
        auto status = wait_for(*child);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, c.code);
        EXPECT_EQ(status->signal, c.signal);
    }
    // A missing program fails at spawn with ENOENT, instead of producing a child that exits with
    // an error code.
    auto missing = spawn(Command{.program = "/nonexistent/program"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(ChildProcess, RunsInItsDirectoryWithOnlyTheStandardStreams) {
    testkit::TempDir dir("child-process");
    // Opened close-on-exec, so only the redirection, not inheritance, can give the child this
    // file.
    int out = ::open((dir.path() / "out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    // A descriptor this process leaves inheritable must not reach the child.
    int leaked = ::open("/dev/null", O_RDONLY);
    // A number of at least 3 ensures the probe is not one of the standard streams, which the child
    // keeps.
    ASSERT_GE(leaked, 3);
    // The script prints one line per step: the working directory, the fallback when reading input
    // fails, the child's open descriptor count, and whether the leaked number is open in the
    // child.
    Command command = shell(fmt::format("pwd; read line || echo no input; ls /proc/self/fd | wc -l; test -e /proc/self/fd/{} || echo closed", leaked));
    command.cwd = dir.path();
    command.out = Stdio::descriptor(out);
    auto child = spawn(command);
    ::close(out);
    ::close(leaked);
    ASSERT_TRUE(child) << child.error().message();
    auto status = child->wait_blocking();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    // pwd, the null input, and 0-2 plus the one `ls` opens to list them.
    EXPECT_EQ(dir.read("out.txt"), fmt::format("{}\nno input\n4\nclosed\n", std::filesystem::canonical(dir.path()).string()));
}

TEST(ChildProcess, IsKilledAndReapedWhenDropped) {
    pid_t pid = 0;
    {
        auto child = spawn(shell("sleep 30"));
        ASSERT_TRUE(child);
        // Only the pid outlives the scope; destroying the handle at the closing brace must end the
        // 30-second sleep.
        pid = child->pid();
    }
    // Reaped: the process is gone, not a zombie left for this process to collect.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, KnowsItsOwnExecutable) {
    auto own = current_executable();
    ASSERT_TRUE(own);
    // Expects the name of the test binary itself.
    EXPECT_EQ(own->filename(), "halvernkit-core-tests");
}

}  // namespace
}  // namespace halvern::process
