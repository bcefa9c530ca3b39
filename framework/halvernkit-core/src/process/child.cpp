/*
 * Starts external programs with posix_spawn and tracks each one as a Child that owns its process
 * id and, where the kernel offers one, a pidfd. spawn builds the file actions (standard stream
 * redirection, closing every other descriptor, an optional working directory) and the signal
 * attributes, then gives the pid and pidfd to the Child. A successful wait sets the stored pid to
 * -1 once the status is reaped, and that is what keeps reset from signalling or reaping it again.
 * A Child destroyed or overwritten while its process still runs kills that process with SIGKILL
 * and blocks until it is reaped.
 */
#include <halvern/process/child.hpp>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// Passed to posix_spawn, so the child gets this process's environment as it stands at spawn time.
extern char** environ;

namespace halvern::process {
namespace {

// Must be called right after the failing call, before anything else can overwrite errno.
std::error_code last_error() noexcept { return std::error_code(errno, std::generic_category()); }

// A pidfd for `pid`, or -1 on kernels without one (then waits go to a blocking thread).
int open_pidfd(pid_t pid) noexcept {
#ifdef SYS_pidfd_open
    // Called through syscall with no flags; any failure, such as ENOSYS, falls through to -1.
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        // Close-on-exec keeps this descriptor out of programs this process later execs.
        return static_cast<int>(fd);
    }
#endif
    return -1;
}

// Adds the action for one standard stream; an error number or 0.
int stdio_action(posix_spawn_file_actions_t& actions, const Stdio& stdio, int target) {
    switch (stdio.kind) {
    case Stdio::Kind::inherit:
        return 0;
    case Stdio::Kind::null:
        // Standard input is opened read-only and the outputs write-only; for example, target 2
        // opens /dev/null with O_WRONLY.
        return ::posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    case Stdio::Kind::descriptor:
        // dup2 onto itself keeps a descriptor open across exec only on newer glibc; a
        // descriptor already in place needs no action.
        if (stdio.fd == target) return 0;
        return ::posix_spawn_file_actions_adddup2(&actions, stdio.fd, target);
    }
    // Reached only for a kind outside the three cases, and spawn then fails with EINVAL.
    return EINVAL;
}

}  // namespace

ExitStatus ExitStatus::from_wait(int status) noexcept {
    // A child that called exit(3) gives {3, none}, and one killed by SIGKILL gives {none, 9}.
    if (WIFEXITED(status)) return ExitStatus{WEXITSTATUS(status), std::nullopt};
    if (WIFSIGNALED(status)) return ExitStatus{std::nullopt, WTERMSIG(status)};
    // Any other status, such as stopped or continued, leaves both fields empty.
    return ExitStatus{};
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // A process this object still owns is killed and reaped before it takes over the other's.
        reset();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
    }
    return *this;
}

Child::~Child() { reset(); }

void Child::reset() noexcept {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // Retried on EINTR so the killed child doesn't stay a zombie; any other error ends the
        // loop.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
}

void Child::kill() noexcept {
    // Only sends the signal; pid_ stays set, so a later wait or try_wait still collects the
    // status.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
}

std::expected<std::optional<ExitStatus>, std::error_code> Child::try_wait() noexcept {
    // After a completed wait pid_ is -1, so a second wait reports no_child_process.
    if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(pid_, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return std::unexpected(last_error());
    // Zero from WNOHANG means the child is still running: success with an empty optional.
    if (done == 0) return std::optional<ExitStatus>();
    // Once reaped, the pid is forgotten, so reset and later calls never touch a pid the kernel may
    // reuse.
    pid_ = -1;
    return std::optional<ExitStatus>(ExitStatus::from_wait(status));
}

std::expected<ExitStatus, std::error_code> Child::wait_blocking() {
    if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(last_error());
    }
    pid_ = -1;
    return ExitStatus::from_wait(status);
}

task::Task<std::expected<ExitStatus, std::error_code>> Child::wait() {
    // Checked first, so a child that has already exited returns without suspending.
    auto ended = try_wait();
    if (!ended) co_return std::unexpected(ended.error());
    if (*ended) co_return **ended;
    if (pidfd_ < 0) {
        // No pidfd: poll the child through the runtime's timers rather than hold a thread.
        for (;;) {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(20));
            co_await timer.async_wait(boost::asio::use_awaitable);
            auto polled = try_wait();
            if (!polled) co_return std::unexpected(polled.error());
            if (*polled) co_return **polled;
        }
    }
    // A duplicate, so the descriptor object can close its own copy when the wait ends.
    int watched = ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0);
    if (watched < 0) co_return std::unexpected(last_error());
    boost::asio::posix::stream_descriptor descriptor(co_await boost::asio::this_coro::executor, watched);
    for (;;) {
        // The pidfd turns readable once the process exits; try_wait then reaps it, and the loop
        // goes round again if it can't yet.
        co_await descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read, boost::asio::use_awaitable);
        auto polled = try_wait();
        if (!polled) co_return std::unexpected(polled.error());
        if (*polled) co_return **polled;
    }
}

std::expected<Child, std::error_code> spawn(const Command& command) {
    posix_spawn_file_actions_t actions;
    if (int failed = ::posix_spawn_file_actions_init(&actions); failed != 0) {
        return std::unexpected(std::error_code(failed, std::generic_category()));
    }
    // Destroys the file actions on every return path below, including the early error returns.
    struct Actions {
        posix_spawn_file_actions_t* actions;
        ~Actions() { ::posix_spawn_file_actions_destroy(actions); }
    } owned{&actions};
    int failed = stdio_action(actions, command.in, 0);
    if (failed == 0) failed = stdio_action(actions, command.out, 1);
    if (failed == 0) failed = stdio_action(actions, command.err, 2);
    // The child gets the three standard streams only, whatever the parent left inheritable.
    if (failed == 0) failed = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (failed == 0 && command.cwd) failed = ::posix_spawn_file_actions_addchdir_np(&actions, command.cwd->c_str());
    if (failed != 0) return std::unexpected(std::error_code(failed, std::generic_category()));

    // The child starts with the default signal actions and an empty mask, whatever this process
    // ignores or blocks (SIGPIPE is ignored here).
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    struct Attributes {
        posix_spawnattr_t* attributes;
        ~Attributes() { ::posix_spawnattr_destroy(attributes); }
    } owned_attributes{&attributes};
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    sigset_t empty;
    sigemptyset(&empty);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setsigmask(&attributes, &empty);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string program = command.program.string();
    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(program.data());
    // posix_spawn wants non-const char*, so the arguments are copied and the copies stay alive
    // until the call returns.
    std::vector<std::string> args = command.args;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does no PATH search, so program must be a path to the executable; its errors
    // come back as the return value.
    failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    if (failed != 0) return std::unexpected(std::error_code(failed, std::generic_category()));
    // When no pidfd could be opened the Child holds -1, and wait falls back to polling.
    return Child(pid, open_pidfd(pid));
}

std::expected<std::filesystem::path, std::error_code> current_executable() {
    std::error_code error;
    // Reads the Linux /proc link to this process's executable.
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(error);
    return path;
}

}  // namespace halvern::process
