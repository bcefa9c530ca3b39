/*
 * Routes every line of output to one of three sinks: the process's standard streams, in-memory
 * buffers for capture, or a closed-output mode that fails standard output with a broken pipe while
 * buffering standard error. write applies the verbosity threshold, first writes any owed line
 * break, appends the newline and hands the bytes to emit. The first write failure is kept until
 * take_write_error, and a failing stream is marked closed so later writes to it are dropped.
 * Colour and interactivity queries report none or false when output is captured.
 */
#include <halvern/console/console.hpp>

#include "console/message_text.hpp"
#include "console/signals/channel.hpp"
#include "console/utf8.hpp"

#include <halvern/console/theme.hpp>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>

namespace halvern::console {

namespace {

// Stream values index buffers_ and closed_ directly.
std::size_t index(output::Stream stream) { return static_cast<std::size_t>(stream); }

// Writes all of `bytes` to a process stream while holding that stream's stdio lock, so the line
// can't interleave with other output of the process that goes through the same stream.
std::optional<IoFailure> write_process_stream(output::Stream stream, std::string_view bytes) {
    FILE* file = stream == output::Stream::out ? stdout : stderr;
    flockfile(file);
    // Flushing first puts text already buffered in stdio ahead of the raw write.
    std::fflush(file);
    const int fd = fileno(file);
    std::optional<IoFailure> failure;
    // Loops over partial writes and retries when a signal interrupts the call.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            failure = IoFailure(std::error_code(errno, std::generic_category()));
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    funlockfile(file);
    return failure;
}

bool is_tty(int fd) { return ::isatty(fd) == 1; }

}  // namespace

Console::Console(output::Sink sink)
    : sink_(sink),
      scripted_(std::make_shared<signals::ScriptedSignals>()),
      trap_sender_(signals::TrapChannel::detached()) {}

Console::Console(Console&&) noexcept = default;
Console& Console::operator=(Console&&) noexcept = default;
Console::~Console() = default;

Console Console::standard() {
    static std::once_flag once;
    // With SIGPIPE ignored once per process, writing to a closed pipe fails with EPIPE instead of
    // ending the process, and keep_failure records it.
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
    theme::install();
    return Console(output::Sink::standard);
}

Console Console::capturing() { return Console(output::Sink::capture); }

Console Console::closed_output() { return Console(output::Sink::closed_output); }

std::pair<std::string, std::string> Console::into_output() && {
    // Only callable on an rvalue; both buffers are decoded lossily, standard output first.
    return {detail::to_utf8_lossy(buffers_[0]), detail::to_utf8_lossy(buffers_[1])};
}

bool Console::is_terminal() const { return !is_captured() && is_tty(STDOUT_FILENO); }

bool Console::is_interactive() const {
    // Needs standard input and standard error on a terminal, no capture, and no-interaction unset.
    return !is_captured() && !no_interaction_ && is_tty(STDIN_FILENO) && is_tty(STDERR_FILENO);
}

color::ColorMode Console::colors_enabled() const {
    return is_captured() ? color::ColorMode::none : color::stdout_mode();
}

color::ColorMode Console::stderr_color_mode() const {
    return is_captured() ? color::ColorMode::none : color::stderr_mode();
}

std::optional<IoFailure> Console::emit(output::Stream stream, std::string_view bytes) {
    switch (sink_) {
        case output::Sink::standard: return write_process_stream(stream, bytes);
        case output::Sink::capture: break;
        case output::Sink::closed_output:
            // Standard output reports a broken pipe; standard error falls through and is buffered
            // as in capture.
            if (stream == output::Stream::out) return IoFailure(std::errc::broken_pipe, "Broken pipe");
            break;
    }
    buffers_[index(stream)] += bytes;
    return std::nullopt;
}

void Console::keep_failure(output::Stream stream, IoFailure failure) {
    // A broken pipe becomes the output-closed failure; the stream is closed on every failure, but
    // only the first failure is kept.
    if (failure.is(std::errc::broken_pipe)) failure = IoFailure::output_closed();
    closed_[index(stream)] = true;
    if (!write_error_) write_error_ = std::move(failure);
}

void Console::write(output::Stream stream, std::string_view text, Verbosity required) {
    // Writes below the current verbosity, and writes to a stream that failed earlier, are dropped
    // without notice.
    if (verbosity_ < required || closed_[index(stream)]) return;
    if (owes_newline_) {
        owes_newline_ = false;
        // The owed line break goes straight to the process's standard error, whatever the sink.
        if (auto failure = write_process_stream(output::Stream::err, "\n")) {
            keep_failure(stream, std::move(*failure));
            return;
        }
    }
    std::string bytes;
    bytes.reserve(text.size() + 1);
    bytes += text;
    bytes += '\n';
    if (auto failure = emit(stream, bytes)) keep_failure(stream, std::move(*failure));
}

void Console::message(MessageKind kind, std::string_view text) {
    // Errors still show at quiet verbosity; other kinds need normal.
    const auto required = kind == MessageKind::error ? Verbosity::quiet : Verbosity::normal;
    if (!detail::message_is_styled(is_captured(), is_tty(STDERR_FILENO), color::ColorEnv::from_process())) {
        write(output::Stream::err, text, required);
        return;
    }
    write(output::Stream::err, detail::styled_message(kind, text, stderr_color_mode()), required);
}

std::string Console::muted(std::string_view text) const {
    return theme::paint(theme::ThemeColor::zinc_500, text, stderr_color_mode());
}

void Console::styled_line(std::string_view styled) {
    // Styles are stripped when standard output has no colour, and trailing spaces, tabs and line
    // breaks are trimmed before the text goes to line.
    std::string text = colors_enabled() == color::ColorMode::none ? color::strip_styles(styled) : std::string(styled);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == '\r')) {
        text.pop_back();
    }
    line(text);
}

void Console::table(const std::vector<std::string>& header, const std::vector<Row>& rows) {
    const auto mode = colors_enabled();
    Row header_row;
    for (const auto& text : header) header_row.emplace_back(text, theme::table_color(theme::ThemeColor::zinc_500, mode));
    TableLayout layout;
    layout.emit_styles = mode != color::ColorMode::none;
    // The width is set only for a terminal; otherwise the layout keeps its own default.
    if (is_terminal()) {
        // A terminal whose size can't be read counts as 79 columns wide.
        winsize size{};
        layout.width = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 79;
    }
    line(render_table(header_row, rows, layout));
}

// Returns the kept failure and clears it, so each failure is handed out once.
std::optional<IoFailure> Console::take_write_error() noexcept { return std::exchange(write_error_, std::nullopt); }

}  // namespace halvern::console
