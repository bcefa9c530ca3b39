#pragma once

#include <halvern/console/console.hpp>
#include <halvern/console/exit_code.hpp>
#include <halvern/console/runner.hpp>
#include <halvern/error/error.hpp>
#include <halvern/foundation/application.hpp>
#include <halvern/task/task.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The console kernel: the road from the command line to the command's exit code. Every command
// runs in a fresh context of the application, after the boot, inside the dispatcher's span, and
// every way it can end becomes an exit code.
namespace halvern::console {
class Commands;
}

namespace halvern::foundation::console {

using halvern::console::ExitCode;

/// The application running the command: a write-once local of the command's context.
class ApplicationLocal {
public:
    /// Stores `application` unless one is stored already.
    void set(Application application);
    [[nodiscard]] std::optional<Application> get() const;

private:
    mutable std::mutex mutex_;
    std::optional<Application> application_;
};

/// The application of the running command (for commands that take `&Application`). Fails with
/// "a command takes `&Application` only when the application runs it" in a context without one;
/// panics outside the application.
[[nodiscard]] Result<Application> application();

/// The command line with `serve` put in when it names no command: appended when only global
/// options are given, else inserted before the first other option (unless it asks for the help
/// or the version).
[[nodiscard]] std::vector<std::string> default_to_serve(std::vector<std::string> args);

/// Whether the process's command line (before `default_to_serve`) runs a long-running command of
/// `commands`, such as `serve` or a worker; false for the help, the version and unknown names.
[[nodiscard]] bool runs_long(const halvern::console::Commands& commands, const std::vector<std::string>& args);

/// The exit code of a command's error: 130 for a cancelled prompt and 141 for closed output,
/// silently; otherwise the error is reported and written on `console` as an error line (with its
/// chain of causes), and the code is 1.
[[nodiscard]] ExitCode exit_code_for(const error::Error& error, halvern::console::Console& console);

/// The texts of an error and its sources joined with ": ", each skipped when the message so far
/// already holds it.
[[nodiscard]] std::string error_chain_message(const error::DynError& error);

/// Whether a command line is the process's own (which gets `serve` by default) or one that a
/// command runs in process (taken as given).
enum class LineOrigin : std::uint8_t { process, in_process };

/// Runs one command line in a new context of the application on `console` (which must outlive
/// the task) and yields its exit code; never fails. Doesn't run the shutdown.
[[nodiscard]] task::Task<ExitCode> run_in_context(Application application, std::string program,
                                                  std::vector<std::string> args, halvern::console::Console& console,
                                                  LineOrigin origin = LineOrigin::in_process);

/// The process's command: `run_in_context` on the process's line, then the staged shutdown.
[[nodiscard]] task::Task<ExitCode> handle_command(Application application, std::string program,
                                                  std::vector<std::string> args,
                                                  std::shared_ptr<halvern::console::Console> console,
                                                  task::Task<void> shutdown_signal);

/// The application as the console's runner of in-process command lines (program name "app").
[[nodiscard]] std::shared_ptr<const halvern::console::Runner> command_runner(Application application);

}  // namespace halvern::foundation::console
