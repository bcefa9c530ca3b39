#pragma once

#include <halvern/console/color.hpp>
#include <halvern/console/exit_code.hpp>
#include <halvern/console/io_failure.hpp>
#include <halvern/console/message_kind.hpp>
#include <halvern/console/output.hpp>
#include <halvern/console/signals/signal.hpp>
#include <halvern/console/table.hpp>
#include <halvern/console/verbosity.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::console {

namespace parser {
class ParseError;
}
namespace prompt {
struct Expectations;
}
namespace signals {
class TrapChannel;
class ScriptedSignals;
}  // namespace signals

/// The handle through which a command writes, learns the operator's wishes, asks and traps
/// signals. Plain lines go to standard output, status messages to standard error; each write needs
/// a least verbosity, and a stream on which a write failed is never written again (the first
/// failure is kept for the kernel). Belongs to one command run and is used from that run's task.
class Console {
public:
    explicit Console(output::Sink sink);
    Console(Console&&) noexcept;
    Console& operator=(Console&&) noexcept;
    ~Console();

    /// A console on the process's streams; installs the prompt theme and ignores SIGPIPE, so that
    /// a vanished reader shows up as a write failure (both once per process).
    static Console standard();
    /// A console that writes into two buffers (commands run in process).
    static Console capturing();
    /// A console whose standard output fails every write as a closed pipe (for tests).
    static Console closed_output();

    /// The two buffers as text (invalid UTF-8 replaced by U+FFFD): standard output, standard error.
    [[nodiscard]] std::pair<std::string, std::string> into_output() &&;

    void set_verbosity(Verbosity verbosity) noexcept { verbosity_ = verbosity; }
    [[nodiscard]] Verbosity verbosity() const noexcept { return verbosity_; }
    [[nodiscard]] bool is_quiet() const noexcept { return verbosity_ == Verbosity::quiet; }
    [[nodiscard]] bool is_verbose() const noexcept { return verbosity_ >= Verbosity::verbose; }
    void set_no_interaction() noexcept { no_interaction_ = true; }
    [[nodiscard]] bool no_interaction() const noexcept { return no_interaction_; }

    [[nodiscard]] bool is_captured() const noexcept { return sink_ != output::Sink::standard; }
    /// False when captured, else whether the process's standard output is a terminal.
    [[nodiscard]] bool is_terminal() const;
    /// Not captured, not "--no-interaction", and standard input and standard error are terminals.
    [[nodiscard]] bool is_interactive() const;
    /// The colour mode of standard output (`none` when captured); anything but `none` means on.
    [[nodiscard]] color::ColorMode colors_enabled() const;
    [[nodiscard]] color::ColorMode stderr_color_mode() const;

    /// The primitive under every writer: `text` and a line break, when the verbosity allows.
    void write(output::Stream stream, std::string_view text, Verbosity required);
    void line(std::string_view text) { write(output::Stream::out, text, Verbosity::normal); }
    void blank_line() { line(""); }
    void blank_line_err() { write(output::Stream::err, "", Verbosity::normal); }
    /// A status message on standard error, with the kind's symbol when styled.
    void message(MessageKind kind, std::string_view text);
    void info(std::string_view text) { message(MessageKind::info, text); }
    void success(std::string_view text) { message(MessageKind::success, text); }
    void step(std::string_view text) { message(MessageKind::step, text); }
    void warning(std::string_view text) { message(MessageKind::warning, text); }
    void error(std::string_view text) { message(MessageKind::error, text); }
    /// `text` painted in the muted colour for standard error; writes nothing.
    [[nodiscard]] std::string muted(std::string_view text) const;
    /// Styled text (help, version) as a line: styles kept only with colours on, trailing
    /// whitespace removed.
    void styled_line(std::string_view styled);
    /// A borderless listing table with its header in zinc-500, fitted to the terminal (79 columns
    /// when its size can't be read) and uncoloured without colours; written at normal verbosity.
    void table(const std::vector<std::string>& header, const std::vector<Row>& rows);
    /// Writes a parser failure in the console's words, as an error message.
    void argument_error(const parser::ParseError& failure);
    /// Reports a combination of a command's own arguments that it refuses, as the parser would,
    /// and returns exit code 2. Runs inside the application (it reads the application command).
    ExitCode argument_conflict(std::string_view command, std::string message);

    /// The first write failure, handed out once.
    [[nodiscard]] std::optional<IoFailure> take_write_error() noexcept;

    /// Set after an interactive prompt: the next write first ends the prompt's line on stderr.
    [[nodiscard]] bool owes_newline() const noexcept { return owes_newline_; }
    void set_owes_newline(bool value) noexcept { owes_newline_ = value; }

    /// Test expectations for prompts (none unless a test sets them).
    void set_expectations(std::shared_ptr<prompt::Expectations> expectations) { expectations_ = std::move(expectations); }
    [[nodiscard]] prompt::Expectations* expectations() const noexcept { return expectations_.get(); }
    /// The questions this console's prompts asked, in order.
    [[nodiscard]] const std::vector<std::string>& asked() const noexcept { return asked_; }
    void record_asked(std::string question) { asked_.push_back(std::move(question)); }

    /// The signal machinery's shared state (see `signals.hpp`).
    [[nodiscard]] const std::shared_ptr<signals::ScriptedSignals>& scripted_signals() const noexcept { return scripted_; }
    [[nodiscard]] const std::shared_ptr<signals::TrapChannel>& trap_sender() const noexcept { return trap_sender_; }
    void replace_trap_sender(std::shared_ptr<signals::TrapChannel> sender) noexcept { trap_sender_ = std::move(sender); }
    /// Queues a scripted signal for this console's traps (tests; a capturing console sees no other).
    void push_scripted_signal(signals::Signal signal);
    /// Registers a trap for `signals` with the running command's listener (`signals::register_trap`).
    [[nodiscard]] std::expected<void, IoFailure> trap_signals(std::vector<signals::Signal> signals,
                                                              std::function<void()> callback);

private:
    // Writes raw bytes to one stream of the sink; the failure, if any.
    std::optional<IoFailure> emit(output::Stream stream, std::string_view bytes);
    void keep_failure(output::Stream stream, IoFailure failure);

    output::Sink sink_;
    Verbosity verbosity_ = Verbosity::normal;
    bool no_interaction_ = false;
    bool owes_newline_ = false;
    bool closed_[2] = {false, false};
    std::optional<IoFailure> write_error_;
    std::string buffers_[2];
    std::shared_ptr<prompt::Expectations> expectations_;
    std::shared_ptr<signals::ScriptedSignals> scripted_;
    std::shared_ptr<signals::TrapChannel> trap_sender_;
    std::vector<std::string> asked_;
};

}  // namespace halvern::console
