#include <halvern/console/signals.hpp>

#include <halvern/console/console.hpp>
#include <halvern/testkit/run.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>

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

// The signals child (a program of its own, built beside this one) in `mode`, its descriptor 3 the
// write end of a pipe this end reads. It is spawned, not forked from this process: a copy of a
// process with other threads may find a lock held that nobody is left to release. It starts with
// no signal blocked and the interrupt's default effect, whatever this process set up; a child still
// running at the end is killed.
class SignalsChild {
public:
    explicit SignalsChild(const char* mode) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        char* const argv[] = {const_cast<char*>(SIGNALS_CHILD_EXECUTABLE), const_cast<char*>(mode), nullptr};
        if (::posix_spawn(&pid_, SIGNALS_CHILD_EXECUTABLE, &actions, &attributes, argv, environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        reports_ = fds[0];
    }
    SignalsChild(const SignalsChild&) = delete;
    SignalsChild& operator=(const SignalsChild&) = delete;
    ~SignalsChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reports_ >= 0) ::close(reports_);
    }

    bool started() const { return pid_ > 0; }

    // The next byte the child wrote; nothing once it has ended, or when it has written nothing
    // for far longer than it ever takes, so that a child that hangs fails the test.
    std::optional<char> report() {
        pollfd ready{.fd = reports_, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, 60'000) != 1) return std::nullopt;
        char byte = 0;
        if (::read(reports_, &byte, 1) != 1) return std::nullopt;
        return byte;
    }

    void interrupt() const {
        if (pid_ > 0) ::kill(pid_, SIGINT);
    }

    // The signal that ended the child; nothing when it exited, or when it still runs after far
    // longer than it ever takes (it is killed at the end). Its end of the pipe closes as it ends.
    std::optional<int> ending_signal() {
        if (pid_ <= 0) return std::nullopt;
        for (;;) {
            pollfd ended{.fd = reports_, .events = POLLIN, .revents = 0};
            if (::poll(&ended, 1, 60'000) != 1) return std::nullopt;
            char byte = 0;
            if (::read(reports_, &byte, 1) != 1) break;
        }
        int status = 0;
        const pid_t waited = ::waitpid(pid_, &status, 0);
        pid_ = -1;
        if (waited < 0 || !WIFSIGNALED(status)) return std::nullopt;
        return WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int reports_ = -1;
};

TEST(Trap, InterruptsReachATrapAndThenEndTheProcessAgain) {
    SignalsChild child("trap");
    ASSERT_TRUE(child.started());
    for (int press = 0; press < 2; ++press) {
        ASSERT_EQ(child.report(), 'r') << "press " << press;  // trap in place, or the first press seen
        child.interrupt();
    }
    EXPECT_EQ(child.report(), std::optional<char>(2)) << "the interrupts the trap saw";
    EXPECT_EQ(child.ending_signal(), SIGINT);
}

TEST(Trap, WithoutATrapAnInterruptEndsTheProcess) {
    SignalsChild child("plain");
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.report(), 'r');
    child.interrupt();
    EXPECT_EQ(child.ending_signal(), SIGINT);
}

}  // namespace
}  // namespace halvern::console
