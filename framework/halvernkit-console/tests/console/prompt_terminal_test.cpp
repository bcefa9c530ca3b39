/*
 * Drives a confirmation prompt on a real pseudo-terminal: a forked child runs the prompt through
 * the standard console, while the parent reads what it draws and types keys. The parent waits for
 * the prompt, sends the keys and reads to the end of the output. It then collects the exit status
 * and strips escapes, so the tests compare plain text.
 */
#include <halvern/console/color.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/prompt.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace halvern::console::prompt {
namespace {

// A child on a pseudo-terminal asks one confirmation and exits with 1 for yes, 0 for no, 3 when
// cancelled and 4 for other failures. The parent plays the operator.
struct TerminalRun {
    std::string drawn;
    int exit_code = -1;
};

// Appends to all until it contains marker or a read ends or fails. It returns a copy of everything
// read so far, not only the new part.
std::string read_until(int fd, std::string_view marker, std::string& all) {
    char buffer[512];
    while (all.find(marker) == std::string::npos) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        all.append(buffer, static_cast<std::size_t>(got));
    }
    return all;
}

TerminalRun answer_at_terminal(std::string_view keys) {
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    // In the child, TERM is set so the prompt sees a usable terminal, and _Exit ends the process
    // without unwinding.
    if (child == 0) {
        ::setenv("TERM", "xterm", 1);
        auto console = Console::standard();
        auto answer = testkit::run(Confirm(console, "Delete the run?").with_default(false).interact());
        if (answer) std::_Exit(*answer ? 1 : 0);
        std::_Exit(answer.error().kind() == PromptError::Kind::cancelled ? 3 : 4);
    }
    TerminalRun run;
    // Keys are sent only after the prompt has drawn its No choice, so the input cannot arrive
    // before the prompt is shown.
    read_until(master, "No", run.drawn);
    (void)!::write(master, keys.data(), keys.size());
    int status = 0;
    char buffer[512];
    // Reads until the child's side closes, which on a pseudo-terminal shows up as a zero or
    // failing read.
    while (true) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        run.drawn.append(buffer, static_cast<std::size_t>(got));
    }
    ::waitpid(child, &status, 0);
    ::close(master);
    // -1 marks a child that did not exit normally.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.drawn = color::strip_styles(run.drawn);
    return run;
}

TEST(TerminalConfirmation, DrawsTheQuestionAndTakesTheAnswer) {
    const auto run = answer_at_terminal("y");
    EXPECT_EQ(run.exit_code, 1);
    // Expects the prompt line, then the choices with No filled as the default; the terminal turns
    // each newline into a carriage return and a line feed.
    EXPECT_NE(run.drawn.find("\u203A Delete the run?\r\n  \u25CB Yes / \u25CF No"), std::string::npos) << run.drawn;
    // After the answer, the prompt redraws with the chosen word in place of the choices.
    EXPECT_TRUE(run.drawn.ends_with("\u203A Delete the run?\r\n  Yes\r\n")) << run.drawn;
}

// Enter keeps the default No, while a left arrow first moves the choice to Yes.
TEST(TerminalConfirmation, EnterSubmitsTheDefaultAndArrowsSwitch) {
    EXPECT_EQ(answer_at_terminal("\r").exit_code, 0);
    EXPECT_EQ(answer_at_terminal("\x1b[D\r").exit_code, 1);
}

// Ctrl-C cancels, and the final redraw shows the default, No.
TEST(TerminalConfirmation, CtrlCCancels) {
    const auto run = answer_at_terminal("\x03");
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_TRUE(run.drawn.ends_with("\u203A Delete the run?\r\n  No\r\n")) << run.drawn;
}

}  // namespace
}  // namespace halvern::console::prompt
