#pragma once

#include <halvern/task/task.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <sys/types.h>
#include <vector>

// Child processes: started with a working directory and chosen standard streams, waited for
// without holding a thread, killed and reaped when their owner drops them.
namespace halvern::process {

/// Where one standard stream of a child goes.
struct Stdio {
    enum class Kind { null, inherit, descriptor };
    Kind kind = Kind::null;
    /// For `descriptor`: borrowed, duplicated into the child; the caller keeps and closes it.
    int fd = -1;

    static Stdio null() noexcept { return {}; }
    static Stdio inherit() noexcept { return {Kind::inherit, -1}; }
    static Stdio descriptor(int fd) noexcept { return {Kind::descriptor, fd}; }
};

/// What to start: `program` is a path (not searched for), `args` follow it.
struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;
    /// None: the parent's working directory.
    std::optional<std::filesystem::path> cwd;
    Stdio in = Stdio::null();
    Stdio out = Stdio::inherit();
    Stdio err = Stdio::inherit();
};

/// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;

    [[nodiscard]] bool success() const noexcept { return code == 0; }
    /// From a `waitpid` status word.
    [[nodiscard]] static ExitStatus from_wait(int status) noexcept;
};

/// A started child. Move-only; dropping one that hasn't been waited for kills it (SIGKILL) and
/// reaps it. Its descriptors beyond the three standard streams are closed in the child.
class Child {
public:
    Child(pid_t pid, int pidfd) noexcept : pid_(pid), pidfd_(pidfd) {}
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    [[nodiscard]] pid_t pid() const noexcept { return pid_; }

    /// Waits for the child on the runtime's reactor (a pidfd), holding no thread, and reaps it.
    /// Cancellable: the child goes on and the handle stays usable.
    [[nodiscard]] task::Task<std::expected<ExitStatus, std::error_code>> wait();
    /// Waits on the calling thread (for code already on a blocking thread).
    [[nodiscard]] std::expected<ExitStatus, std::error_code> wait_blocking();
    /// Sends SIGKILL unless it has been reaped.
    void kill() noexcept;

private:
    void reset() noexcept;
    // The status when it has ended (reaping it), none while it runs.
    std::expected<std::optional<ExitStatus>, std::error_code> try_wait() noexcept;

    pid_t pid_ = -1;
    int pidfd_ = -1;
};

/// Starts `command`. The system's error when it can't (a missing program among them).
[[nodiscard]] std::expected<Child, std::error_code> spawn(const Command& command);

/// The running executable's own path.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> current_executable();

}  // namespace halvern::process
