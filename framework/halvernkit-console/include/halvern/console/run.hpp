#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>
#include <halvern/trace/span.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvern::console {

class Commands;
class Console;

/// The console's state for one command run, a typed local of the command's context: the help
/// copy of the application command, for the commands that list or describe the others. Set
/// once; a later value is ignored. Safe to read from other tasks of the context.
class ConsoleState {
public:
    void set_help(parser::Command help);
    [[nodiscard]] std::optional<parser::Command> help() const;

private:
    mutable std::mutex mutex_;
    std::optional<parser::Command> help_;
};

/// What one run leaves its caller, however the run ends (a panic included).
struct RunRecord {
    /// The command's span, once the line has chosen a command that isn't long-running; disabled
    /// until then.
    trace::Span span;
};

/// The application's command set as the console reaches it from a context (a typed local the
/// application fills before it runs a command, once).
class CommandSetCell {
public:
    void fill(std::shared_ptr<const Commands> commands);
    [[nodiscard]] std::shared_ptr<const Commands> get() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Commands> commands_;
};

/// Runs one command line (program name, then the arguments): parses it against the application
/// command, answers help, version and argument errors itself (exit codes 0 and 2), applies the
/// global options to `console`, then runs the chosen command beside its signal listener and
/// yields its exit code or error. Must run inside the application's context; `commands`,
/// `console` and `record` must outlive the run. Prints nothing for a command's error (the kernel
/// does).
[[nodiscard]] task::Task<Result<ExitCode>> run(const Commands& commands, std::string program,
                                               std::vector<std::string> arguments, Console& console,
                                               RunRecord& record);

/// The application command, built, for commands that list or describe the others: the help copy
/// of this run when the dispatcher made one, else a fresh one from the context's command set.
/// Panics outside the application.
[[nodiscard]] parser::Command commands();

}  // namespace halvern::console
