/*
 * Runs one scheduled task and collects its outcome. run times perform with panics caught, turns an
 * error or a nonzero exit code into a reported error, then runs the after hooks that match success
 * or failure. perform runs the before hooks, then the body by kind: callbacks and jobs are awaited
 * directly, commands go through the console runner when asked to run in process, and everything
 * else is spawned as a child. Output goes to the task's output file when set, or else to the
 * platform log socket when the app runs in the cloud.
 */
#include <halvern/schedule/task.hpp>

#include <halvern/config/config.hpp>
#include <halvern/console/console.hpp>
#include <halvern/context/context.hpp>
#include <halvern/errors/catch_panic.hpp>
#include <halvern/foundation/cloud/socket.hpp>
#include <halvern/process/child.hpp>
#include <halvern/schedule/process_fake.hpp>
#include <halvern/task/time_source.hpp>
#include <halvern/clock/now.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace halvern::schedule::task {
namespace {

void report_marked(std::string_view requester, const error::Error& error) {
    (void)context::Context::expect_current(requester).report_marked(error);
}

std::filesystem::path resolved_output(const OutputFile& output) {
    if (output.path.is_absolute()) return output.path;
    // Relative paths are resolved against the app's base path, not the working directory.
    return context::Context::expect_current("scheduled task failure").config()->app.base_path / output.path;
}

// An open descriptor, closed when dropped.
struct OwnedFd {
    int fd = -1;
    OwnedFd() = default;
    explicit OwnedFd(int value) noexcept : fd(value) {}
    // Moving leaves -1 behind, so only one owner closes the descriptor.
    OwnedFd(OwnedFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    // Without move assignment a held descriptor can't be overwritten unclosed; callers use
    // optional::emplace instead.
    OwnedFd& operator=(OwnedFd&&) = delete;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
};

Result<OwnedFd> open_output(const OutputFile& output) {
    std::filesystem::path path = resolved_output(output);
    // Append mode keeps earlier runs' output, otherwise the file is truncated; the 0666 mode is
    // narrowed by the umask.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (output.append ? O_APPEND : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        return std::unexpected(error::Error::from_io_error(std::error_code(errno, std::generic_category()))
                                   .context(fmt::format("can't open the output file `{}`", path.string())));
    }
    return OwnedFd(fd);
}

Result<> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // Loops over partial writes and retries when interrupted by a signal; any other error
        // stops the loop.
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(error::Error::from_io_error(std::error_code(errno, std::generic_category())));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// The program and arguments of a process task.
Result<std::pair<std::filesystem::path, std::vector<std::string>>> program_of(const TaskKind& kind,
                                                                                const std::vector<std::string>& args) {
    if (const auto* command = std::get_if<CommandKind>(&kind)) {
        auto executable = process::current_executable();
        if (!executable) return std::unexpected(error::Error::from_io_error(executable.error()));
        // The command reruns the current executable, so "cache:prune a" runs "<exe>
        // --no-interaction cache:prune a".
        std::vector<std::string> argv{"--no-interaction", command->name};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::pair(std::move(*executable), std::move(argv));
    }
    if (const auto* exec = std::get_if<ExecKind>(&kind)) return std::pair(exec->program, args);
    // Anything that isn't a command or exec must be a shell; std::get throws bad_variant_access
    // for any other kind.
    const auto& shell = std::get<ShellKind>(kind);
    // The shell line goes to /bin/sh -c as a single argument; args aren't passed.
    return std::pair(std::filesystem::path("/bin/sh"), std::vector<std::string>{"-c", shell.line});
}

}  // namespace

halvern::task::Task<TaskOutcome> Task::run(std::shared_ptr<const console::Runner> runner, bool in_process) const {
    halvern::task::TimeSource& time = halvern::task::time_source();
    const halvern::task::MonotonicInstant start = time.now();
    // The timed span covers the before hooks as well as the body.
    auto performing = errors::panic::catch_(perform(std::move(runner), in_process));
    Result<std::optional<int>> performed = co_await std::move(performing);
    TaskOutcome outcome;
    outcome.summary = summary();
    outcome.duration = time.now() - start;
    // The output path is recorded even when the task failed before opening the file.
    if (output_) outcome.output_path = resolved_output(*output_);
    if (!performed) {
        outcome.error = std::make_shared<const error::Error>(std::move(performed).error());
        report_marked("scheduled task failure", *outcome.error);
    } else {
        // The exit code may be empty, which is unequal to 0, so it counts as a failure, and
        // ProcessExited without a code is described as a signal exit.
        outcome.exit_code = *performed;
        if (outcome.exit_code != 0) {
            outcome.error = std::make_shared<const error::Error>(error::Error::make(ProcessExited{outcome.exit_code}));
            report_marked("scheduled process failure", *outcome.error);
        }
    }
    // Computed once, so a failing hook doesn't switch the remaining hooks to on_failure.
    const bool succeeded = outcome.succeeded();
    for (const auto& [condition, hook] : after_) {
        if (condition == HookCondition::on_success && !succeeded) continue;
        if (condition == HookCondition::on_failure && succeeded) continue;
        // Each hook gets a snapshot of the outcome as it stands, including any error left by an
        // earlier hook.
        auto shared = std::make_shared<const TaskOutcome>(outcome);
        auto hooked = errors::panic::catch_(hook(std::move(shared)));
        Result<> done = co_await std::move(hooked);
        if (!done) {
            auto failure = std::make_shared<const error::Error>(std::move(done).error());
            report_marked("scheduled hook failure", *failure);
            // A hook failure becomes the outcome's error only when the task itself succeeded.
            if (!outcome.error) outcome.error = std::move(failure);
        }
    }
    co_return outcome;
}

halvern::task::Task<Result<std::optional<int>>> Task::perform(std::shared_ptr<const console::Runner> runner,
                                                              bool in_process) const {
    for (const Hook& hook : before_) {
        auto done = co_await hook();
        // A before-hook error skips the body; run still sees the error and runs the matching after
        // hooks.
        if (!done) co_return std::unexpected(std::move(done).error());
    }
    if (const auto* callback = std::get_if<CallbackKind>(&kind_)) {
        auto done = co_await (*callback->callback)();
        if (!done) co_return std::unexpected(std::move(done).error());
        // A successful callback or job counts as exit code 0.
        co_return std::optional<int>(0);
    }
    if (const auto* job = std::get_if<JobKind>(&kind_)) {
        auto dispatching = job->dispatch(on_connection_, on_queue_);
        auto done = co_await std::move(dispatching);
        if (!done) co_return std::unexpected(std::move(done).error());
        co_return std::optional<int>(0);
    }
    // Only commands can run in process; exec and shell always spawn a child.
    if (in_process && std::holds_alternative<CommandKind>(kind_)) {
        auto running = run_in_process(std::move(runner));
        co_return co_await std::move(running);
    }
    auto running = run_child();
    co_return co_await std::move(running);
}

halvern::task::Task<Result<std::optional<int>>> Task::run_child() const {
    auto context = context::Context::expect_current("scheduled process failure");
    const config::Config& config = *context.config();
    auto program = program_of(kind_, args_);
    if (!program) co_return std::unexpected(std::move(program).error());
    process::Command command{.program = program->first, .args = program->second, .cwd = config.app.base_path};
    // active returns a fake only while it is faking, so record yields a code, and no output file
    // is opened.
    if (auto* fake = fake::active()) {
        auto code = fake->record(fake::StartedProcess{command.program, command.args, config.app.base_path,
                                                      clock::timestamp_now()});
        co_return std::optional<int>(*code);
    }
    const bool is_command = std::holds_alternative<CommandKind>(kind_);
    command.out = process::Stdio::null();
    // With no output target, child stdout is discarded and only a command's stderr is inherited.
    command.err = is_command ? process::Stdio::inherit() : process::Stdio::null();
    std::optional<OwnedFd> output;
    std::optional<foundation::cloud::Connection> cloud;
    if (output_) {
        auto opened = open_output(*output_);
        if (!opened) co_return std::unexpected(std::move(opened).error());
        output.emplace(std::move(*opened));
        command.out = process::Stdio::descriptor(output->fd);
        // Stdout and stderr share the one file descriptor.
        command.err = process::Stdio::descriptor(output->fd);
    } else if (config.app.cloud) {
        foundation::cloud::Socket socket(config.cloud.log_socket);
        // If the socket doesn't connect, the defaults above stay in place.
        if (auto connected = socket.connect()) {
            auto fd = foundation::cloud::Socket::child_output(*connected);
            if (!fd) co_return std::unexpected(error::Error::internal(fd.error().message));
            output.emplace(*fd);
            // The connection is kept until the spawn is done, alongside the descriptor taken from
            // it.
            cloud.emplace(std::move(*connected));
            command.out = process::Stdio::descriptor(output->fd);
            command.err = process::Stdio::descriptor(output->fd);
        }
    }
    auto failed_to_start = [this](std::error_code code) {
        // Names the command line, or the task name for kinds that have none.
        return error::Error::from_io_error(code).context(fmt::format("failed to start `{}`", command_line().value_or(name_)));
    };
    auto child = process::spawn(command);
    if (!child) co_return std::unexpected(failed_to_start(child.error()));
    // The descriptors are the child's now; the parent's copies close here.
    output.reset();
    cloud.reset();
    auto waiting = child->wait();
    auto status = co_await std::move(waiting);
    // A wait failure is reported with the same "failed to start" context.
    if (!status) co_return std::unexpected(failed_to_start(status.error()));
    // Returned as is; run treats anything other than 0 as a failure.
    co_return status->code;
}

halvern::task::Task<Result<std::optional<int>>> Task::run_in_process(std::shared_ptr<const console::Runner> runner) const {
    std::optional<OwnedFd> output;
    if (output_) {
        auto opened = open_output(*output_);
        if (!opened) co_return std::unexpected(std::move(opened).error());
        output.emplace(std::move(*opened));
    }
    // The capturing console buffers the command's output instead of printing it.
    console::Console console = console::Console::capturing();
    std::vector<std::string> line{"--no-interaction", std::get<CommandKind>(kind_).name};
    line.insert(line.end(), args_.begin(), args_.end());
    auto running = (*runner)(std::move(line), console);
    console::ExitCode code = co_await std::move(running);
    // Stdout is written before stderr, not interleaved.
    auto [out, err] = std::move(console).into_output();
    if (output) {
        auto written = write_all(output->fd, out);
        // Written straight to the descriptor, so nothing is left to flush.
        if (written) written = write_all(output->fd, err);
        if (!written) co_return std::unexpected(std::move(written).error());
    } else if (const config::Config& config = *context::Context::expect_current("scheduled process failure").config();
               config.app.cloud) {
        foundation::cloud::Socket socket(config.cloud.log_socket);
        std::string text = out + err;
        // The combined text must end in a newline to form a complete line, however many lines it
        // holds.
        if (!text.ends_with('\n')) text += '\n';
        // The platform's collector is best effort: a line it can't take is dropped.
        (void)socket.write_line(text);
    }
    // Without an output file or the cloud platform, the captured output is dropped and only the
    // exit code is kept.
    co_return std::optional<int>(static_cast<int>(code));
}

}  // namespace halvern::schedule::task
