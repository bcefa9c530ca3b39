#include <halvern/console/signals.hpp>

#include <halvern/console/console.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/testkit/run.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace halvern::console {
namespace {

using signals::Signal;

constexpr const char* kFinished = "can't register a trap after the command has finished";

// Runs `body` as a command on `console`, beside its signal listener.
Result<ExitCode> run_command(Console& console, task::Task<Result<ExitCode>> (*body)(Console&)) {
    return testkit::run([](Console& c, auto body) -> task::Task<Result<ExitCode>> {
        auto listener = co_await signals::attach(c);
        co_return co_await signals::run_with_listener(body(c), std::move(listener));
    }(console, body));
}

TEST(Trap, FailsWithoutARunningCommand) {
    auto console = Console::capturing();
    auto trapped = console.trap_signals({Signal::interrupt}, [] {});
    ASSERT_FALSE(trapped);
    EXPECT_EQ(trapped.error().text(), kFinished);
    auto empty = console.trap_signals({}, [] {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), "a trap requires at least one signal");
    EXPECT_TRUE(empty.error().is(std::errc::invalid_argument));
}

task::Task<Result<ExitCode>> trap_then_wait(Console& console) {
    int seen = 0;
    auto trapped = console.trap_signals({Signal::interrupt}, [&] { ++seen; });
    if (!trapped) co_return std::unexpected(error::Error::make(trapped.error()));
    auto again = console.trap_signals({Signal::interrupt}, [&] { seen += 10; });
    if (!again) co_return std::unexpected(error::Error::make(again.error()));
    console.push_scripted_signal(Signal::interrupt);
    while (seen == 0) co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    co_return static_cast<ExitCode>(seen);
}

TEST(Trap, ScriptedSignalsReachEveryTrapInOrderOnACapturingConsole) {
    auto console = Console::capturing();
    const auto outcome = run_command(console, &trap_then_wait);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(*outcome, 11);
    auto after = console.trap_signals({Signal::interrupt}, [] {});
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().text(), kFinished);
}

task::Task<Result<ExitCode>> queued_before_the_trap(Console& console) {
    bool seen = false;
    // The listener leaves the queued interrupt alone until a trap covers it.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    auto trapped = console.trap_signals({Signal::interrupt}, [&] { seen = true; });
    if (!trapped) co_return std::unexpected(error::Error::make(trapped.error()));
    while (!seen) co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    co_return ExitCode{0};
}

TEST(Trap, AQueuedSignalWaitsForItsTrap) {
    auto console = Console::capturing();
    console.push_scripted_signal(Signal::interrupt);
    const auto outcome = run_command(console, &queued_before_the_trap);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
}

// A child process that runs a trapping command, tells the parent through `ready` that its trap
// is in place, and, once it has seen two interrupts, reports their number and interrupts itself.
[[noreturn]] void trapping_child(int ready) {
    auto console = Console::standard();
    auto outcome = testkit::run([](Console& c, int fd) -> task::Task<Result<ExitCode>> {
        auto listener = co_await signals::attach(c);
        co_return co_await signals::run_with_listener(
            [](Console& c, int fd) -> task::Task<Result<ExitCode>> {
                int seen = 0;
                if (!c.trap_signals({Signal::interrupt}, [&] { ++seen; if (seen < 2) (void)!::write(fd, "r", 1); })) {
                    co_return ExitCode{90};
                }
                (void)!::write(fd, "r", 1);
                while (seen < 2) {
                    co_await task::sleep_for(std::chrono::milliseconds(1));
                }
                co_return static_cast<ExitCode>(seen);
            }(c, fd),
            std::move(listener));
    }(console, ready));
    const char seen = static_cast<char>(outcome ? *outcome : 91);
    (void)!::write(ready, &seen, 1);
    ::raise(SIGINT);  // the listener is gone: the interrupt has its default effect again
    std::_Exit(92);
}

TEST(Trap, InterruptsReachATrapAndThenEndTheProcessAgain) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        trapping_child(pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    char byte = 0;
    for (int press = 0; press < 2; ++press) {
        ASSERT_EQ(::read(pipe_fds[0], &byte, 1), 1);  // trap in place, or the first press seen
        ::kill(child, SIGINT);
    }
    ASSERT_EQ(::read(pipe_fds[0], &byte, 1), 1);
    EXPECT_EQ(byte, 2);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    ::close(pipe_fds[0]);
}

TEST(Trap, WithoutATrapAnInterruptEndsTheProcess) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        auto console = Console::standard();
        (void)!::write(pipe_fds[1], "r", 1);
        while (true) ::pause();
    }
    ::close(pipe_fds[1]);
    char byte = 0;
    ASSERT_EQ(::read(pipe_fds[0], &byte, 1), 1);
    ::kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    ::close(pipe_fds[0]);
}

}  // namespace
}  // namespace halvern::console
