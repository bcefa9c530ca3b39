#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/console/io_failure.hpp>
#include <halvern/console/signals/signal.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

namespace halvern::console {
class Console;
}

/// Signal traps: a command that wants to stop cleanly on Ctrl+C traps the interrupt through its
/// console; a listener beside the command forwards each arrival to the traps that cover it. With
/// no trap (and no waiting `shutdown_signal`) an interrupt keeps its default effect and ends the
/// process. Traps on a capturing console only ever see scripted signals.
namespace halvern::console::signals {

class TrapChannel;

/// Registers a trap for `signals` with the command's listener; `callback` runs on the command's
/// task at each arrival and must not block. Opens an operating-system listener per signal unless
/// `captured`. Fails with "a trap requires at least one signal" (invalid argument) or "can't
/// register a trap after the command has finished" (no listener).
[[nodiscard]] std::expected<void, IoFailure> register_trap(const std::shared_ptr<TrapChannel>& sender, bool captured,
                                                           std::vector<Signal> signals, std::function<void()> callback);

/// The listener's state for one command run. Move-only; dropping it stops its operating-system
/// listeners, after which an interrupt has its default effect again.
class SignalListener {
public:
    struct State;
    explicit SignalListener(std::shared_ptr<State> state) noexcept;
    SignalListener(SignalListener&&) noexcept;
    SignalListener& operator=(SignalListener&&) noexcept;
    ~SignalListener();

    [[nodiscard]] const std::shared_ptr<State>& state() const noexcept { return state_; }

private:
    std::shared_ptr<State> state_;
};

/// Gives `console` a new registration channel (dropping the old one) and returns the listener on
/// its receiving end, to run on the calling coroutine's executor. Suspends only to learn it.
[[nodiscard]] task::Task<SignalListener> attach(Console& console);

/// Runs the command and the listener together, the command first; the command's outcome once
/// it finishes, or the listener's failure (the command then is dropped unfinished).
[[nodiscard]] task::Task<Result<ExitCode>> run_with_listener(task::Task<Result<ExitCode>> command,
                                                             SignalListener listener);

/// The listener's loop: delivers registrations, scripted signals and arrivals; ends only with
/// a failure.
[[nodiscard]] task::Task<IoFailure> listen(std::shared_ptr<SignalListener::State> state);

/// Completes at the next interrupt or terminate request (SIGINT or SIGTERM) after it first
/// waits; a listener that can't be installed completes it at once. Each call is a new wait.
[[nodiscard]] task::Task<void> shutdown_signal();

/// As `shutdown_signal`, but listening from this call on (on the current runtime): a request
/// that comes before the wait begins is kept for it instead of ending the process. For a command
/// that announces it stops on Ctrl+C: arm before the announcement.
[[nodiscard]] task::Task<void> armed_shutdown_signal();

}  // namespace halvern::console::signals
