// The process the signal tests interrupt: a program of its own, so that the signals it gets reach
// a process with no threads but those it starts. It reports on descriptor 3.
//
//   signals_child trap   runs a command that traps interrupts and writes "r" once its trap is in
//                        place and again at the first interrupt; at the second the command ends,
//                        and the child writes how many it saw and interrupts itself
//   signals_child plain  makes the standard console, writes "r" and waits for whatever comes

#include <halvern/console/console.hpp>
#include <halvern/console/signals.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/testkit/run.hpp>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string_view>

namespace {

using halvern::console::ExitCode;
using halvern::Result;
using halvern::console::Console;
using halvern::console::signals::Signal;
namespace signals = halvern::console::signals;
namespace task = halvern::task;

constexpr int kReport = 3;

void report(char byte) { (void)!::write(kReport, &byte, 1); }

task::Task<Result<ExitCode>> count_two_interrupts(Console& console) {
    int seen = 0;
    auto trapped = console.trap_signals({Signal::interrupt}, [&] {
        ++seen;
        if (seen < 2) report('r');
    });
    if (!trapped) co_return ExitCode{90};
    report('r');
    while (seen < 2) co_await task::sleep_for(std::chrono::milliseconds(1));
    co_return static_cast<ExitCode>(seen);
}

task::Task<Result<ExitCode>> run_trapping(Console& console) {
    auto listener = co_await signals::attach(console);
    co_return co_await signals::run_with_listener(count_two_interrupts(console), std::move(listener));
}

[[noreturn]] void trap() {
    auto console = Console::standard();
    auto outcome = halvern::testkit::run(run_trapping(console));
    report(static_cast<char>(outcome ? *outcome : 91));
    ::raise(SIGINT);  // the listener is gone: the interrupt has its default effect again
    std::_Exit(92);
}

[[noreturn]] void plain() {
    auto console = Console::standard();
    report('r');
    while (true) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc == 2 ? argv[1] : "";
    if (mode == "trap") trap();
    if (mode == "plain") plain();
    return 2;
}
