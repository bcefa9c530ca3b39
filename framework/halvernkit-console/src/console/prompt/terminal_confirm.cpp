/*
 * Asks a yes/no question interactively: the terminal is put in raw mode, a themed frame is drawn
 * on standard error with the cursor hidden, and bytes from standard input are split into single
 * keys and handled until the operator answers or cancels, or I/O fails. A toggle redraws the frame
 * in place by moving up as many lines as the last frame held. Answering and cancelling both go
 * through `finish`, which draws a last frame and shows the cursor again; RawMode's destructor
 * restores the saved terminal settings on every return.
 */
#include "console/prompt/terminal_confirm.hpp"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/theme/prompt_theme.hpp"

namespace halvern::console::prompt::detail {

namespace {

using theme::detail::PromptState;

// Turns off canonical input, echo and signal generation for its lifetime, so keys arrive one by
// one, aren't printed, and Ctrl+C reaches the loop as byte 0x03 instead of raising SIGINT.
class RawMode {
public:
    RawMode() {
        // When the settings can't be read, active_ stays false and nothing is changed or restored.
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawMode() {
        if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

// Resumes after partial writes and retries interrupted ones; any other error stops the write and
// is returned.
std::optional<IoFailure> write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return IoFailure(std::error_code(errno, std::generic_category()));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return std::nullopt;
}

std::string frame(PromptState state, const std::string& question, bool value) {
    const auto theme = theme::detail::current_prompt_theme();
    return theme.prompt_header(state, question) + theme.confirmation(state, value) + theme.footer(state, "");
}

// Replaces the frame of `previous_lines` lines above the cursor by `next`.
std::optional<IoFailure> redraw(std::size_t previous_lines, const std::string& next) {
    std::string bytes;
    // With previous_lines = 3 this is "\x1b[3A\r\x1b[J": up three lines, to column 0, then erase
    // to the end of the screen; zero erases nothing.
    if (previous_lines > 0) bytes = "\x1b[" + std::to_string(previous_lines) + "A\r\x1b[J";
    return write_all(bytes + next);
}

std::size_t count_lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

std::expected<bool, std::optional<IoFailure>> confirm_on_terminal(const std::string& question, bool initial) {
    RawMode raw;
    bool value = initial;
    std::string shown = frame(PromptState::active, question, value);
    if (auto failure = write_all("\x1b[?25l" + shown)) return std::unexpected(failure);
    auto finish = [&](PromptState state) -> std::optional<IoFailure> {
        const auto last = frame(state, question, value);
        auto failure = redraw(count_lines(shown), last);
        // The cursor is shown even when the redraw failed, and the redraw's failure is the one
        // reported.
        if (auto shown_again = write_all("\x1b[?25h"); !failure) failure = shown_again;
        return failure;
    };
    std::string pending;
    while (true) {
        // Reads only when no key is left over, since one read can return several keys, such as an
        // arrow sequence or pasted text.
        if (pending.empty()) {
            char bytes[16];
            const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
            if (got < 0 && errno == EINTR) continue;
            // End of input or a read error: the cursor is shown again, but the frame is left as
            // drawn.
            if (got <= 0) {
                (void)write_all("\x1b[?25h");
                if (got == 0) return std::unexpected(IoFailure(std::errc::io_error, "the terminal's input ended"));
                return std::unexpected(IoFailure(std::error_code(errno, std::generic_category())));
            }
            pending.append(bytes, static_cast<std::size_t>(got));
        }
        // One key: an escape sequence ("\x1b[" and its final byte) or a single byte.
        std::size_t length = 1;
        if (pending.starts_with("\x1b[")) {
            length = 2;
            while (length < pending.size() && !(pending[length] >= 0x40 && pending[length] <= 0x7e)) ++length;
            // For "\x1b[A" the scan stops at 'A' (0x41) and length becomes 3; a sequence with no
            // final byte yet takes everything pending.
            length = std::min(length + 1, pending.size());
        }
        const std::string input = pending.substr(0, length);
        pending.erase(0, length);
        bool submit = false;
        if (input == "\x03" || input == "\x1b") {
            if (auto failure = finish(PromptState::cancelled)) return std::unexpected(failure);
            return std::unexpected(std::nullopt);
        } else if (input == "y" || input == "Y") {
            value = true;
            submit = true;
        } else if (input == "n" || input == "N") {
            value = false;
            submit = true;
        } else if (input == "\r" || input == "\n") {
            submit = true;
        } else if (input == "\t" || input == "h" || input == "l" || input.starts_with("\x1b[")) {
            // Every CSI sequence toggles, not just the arrow keys.
            value = !value;
        } else {
            continue;
        }
        if (submit) {
            if (auto failure = finish(PromptState::submitted)) return std::unexpected(failure);
            return value;
        }
        const auto next = frame(PromptState::active, question, value);
        if (auto failure = redraw(count_lines(shown), next)) return std::unexpected(failure);
        // Remembered so the next redraw erases exactly this frame's lines.
        shown = next;
    }
}

}  // namespace halvern::console::prompt::detail
