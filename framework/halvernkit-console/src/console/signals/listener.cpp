/*
 * Connects a command's signal traps to operating-system signals and to scripted signals. attach
 * opens a TrapChannel on the coroutine's executor, hands it to the console and builds a shared
 * State, which the channel and scripted queue wake through a one-slot wake channel. register_trap
 * sends a Registration, with one signal set per signal unless the console is captured. listen
 * drains registrations, arms new sets, delivers arrivals and scripted signals to matching traps,
 * then sleeps until woken; run_with_listener races it against the command, and listen only ever
 * finishes with a failure.
 */
#include "console/signals/channel.hpp"

#include <halvern/console/console.hpp>
#include <halvern/console/signals.hpp>
#include <halvern/task/race.hpp>
#include <halvern/task/runtime.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <set>

namespace halvern::console::signals {

namespace asio = boost::asio;
using SignalSet = asio::basic_signal_set<asio::any_io_executor>;
using WakeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

namespace {

// Every Signal maps to SIGINT, and debug_name below names every one Interrupt.
int signal_number(Signal) { return SIGINT; }

std::string_view debug_name(Signal) { return "Interrupt"; }

struct Trap {
    std::vector<Signal> signals;
    std::function<void()> callback;
};

}  // namespace

struct SignalListener::State {
    // A capacity of one keeps at most one wake-up pending; try_send on a full channel drops the
    // extra one, which the pending wake-up already covers.
    State(asio::any_io_executor executor, std::shared_ptr<TrapChannel> channel_, std::shared_ptr<ScriptedSignals> scripted_)
        : channel(std::move(channel_)), scripted(std::move(scripted_)), wake(executor, 1) {}

    // Closing the receiver makes later register_trap calls fail, and cancelling the sets ends
    // their pending waits with operation_aborted.
    ~State() {
        channel->close_receiver();
        scripted->set_waker(nullptr);
        for (auto& listener : listeners) {
            boost::system::error_code ignored;
            listener.set->cancel(ignored);
            listener.set->clear(ignored);
        }
    }

    void notify() { wake.try_send(boost::system::error_code{}); }

    bool covered(Signal signal) const {
        return std::any_of(traps.begin(), traps.end(), [&](const Trap& trap) {
            return std::find(trap.signals.begin(), trap.signals.end(), signal) != trap.signals.end();
        });
    }

    void deliver(Signal signal) const {
        for (const auto& trap : traps) {
            if (std::find(trap.signals.begin(), trap.signals.end(), signal) != trap.signals.end()) trap.callback();
        }
    }

    std::shared_ptr<TrapChannel> channel;
    std::shared_ptr<ScriptedSignals> scripted;
    WakeChannel wake;
    std::vector<Trap> traps;
    // Signals that already have an armed set; later sets for the same signal are cleared instead
    // of armed.
    std::set<Signal> watched;
    std::vector<OsListener> listeners;
    std::mutex mutex;  // guards `arrivals` and `failure`, written by the wait handlers
    std::deque<Signal> arrivals;
    std::optional<IoFailure> failure;
};

namespace {

// Waits for the next arrival on `set` and re-arms after each, so every arrival is caught.
void arm(std::weak_ptr<SignalListener::State> weak, std::shared_ptr<SignalSet> set, Signal signal) {
    // The handler holds State weakly, so a pending wait doesn't keep it alive, but holds its set
    // strongly.
    set->async_wait([weak, set, signal](const boost::system::error_code& ec, int) {
        if (ec == asio::error::operation_aborted) return;
        auto state = weak.lock();
        if (!state) return;
        {
            std::lock_guard lock(state->mutex);
            // Any other error is stored for listen to return and stops re-arming this set.
            if (ec) {
                state->failure = IoFailure(std::errc::io_error, "the operating-system signal listener closed");
            } else {
                state->arrivals.push_back(signal);
            }
        }
        if (!ec) arm(weak, set, signal);
        state->notify();
    });
}

void add_registration(const std::shared_ptr<SignalListener::State>& state, Registration registration) {
    for (auto& listener : registration.listeners) {
        // Only the first set for a signal is armed and kept, so each operating-system arrival is
        // recorded once and deliver fans it out to every trap that covers it.
        if (state->watched.insert(listener.signal).second) {
            arm(state, listener.set, listener.signal);
            state->listeners.push_back(std::move(listener));
        } else {
            boost::system::error_code ignored;
            listener.set->clear(ignored);
        }
    }
    state->traps.push_back(Trap{std::move(registration.signals), std::move(registration.callback)});
}

}  // namespace

SignalListener::SignalListener(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
SignalListener::SignalListener(SignalListener&&) noexcept = default;
SignalListener& SignalListener::operator=(SignalListener&&) noexcept = default;
SignalListener::~SignalListener() = default;

std::expected<void, IoFailure> register_trap(const std::shared_ptr<TrapChannel>& sender, bool captured,
                                             std::vector<Signal> signals, std::function<void()> callback) {
    std::sort(signals.begin(), signals.end());
    // Sorted and deduplicated: {Interrupt, Interrupt} becomes {Interrupt}.
    signals.erase(std::unique(signals.begin(), signals.end()), signals.end());
    if (signals.empty()) return std::unexpected(IoFailure(std::errc::invalid_argument, "a trap requires at least one signal"));
    const IoFailure finished(std::errc::io_error, "can't register a trap after the command has finished");
    Registration registration{signals, std::move(callback), {}};
    // For a captured console no operating-system sets are made; only the registration is sent.
    if (!captured) {
        if (!sender->receiver_alive() || !sender->executor()) return std::unexpected(finished);
        for (const Signal signal : signals) {
            auto set = std::make_shared<SignalSet>(*sender->executor());
            boost::system::error_code ec;
            set->add(signal_number(signal), ec);
            // One failed add rejects the whole trap, and the sets made so far are dropped.
            if (ec) return std::unexpected(IoFailure(std::error_code(ec.value(), std::generic_category())));
            registration.listeners.push_back(OsListener{signal, std::move(set)});
        }
    }
    // The receiver can still close between the check above and this send.
    if (!sender->send(std::move(registration))) return std::unexpected(finished);
    return {};
}

task::Task<SignalListener> attach(Console& console) {
    auto executor = co_await asio::this_coro::executor;
    auto channel = TrapChannel::open(executor);
    console.replace_trap_sender(channel);
    auto state = std::make_shared<SignalListener::State>(executor, channel, console.scripted_signals());
    std::weak_ptr<SignalListener::State> weak = state;
    // Captured weakly: State owns the channel and the channel owns the waker, so a strong capture
    // would keep State alive forever.
    const auto waker = [weak] {
        if (auto alive = weak.lock()) alive->notify();
    };
    channel->set_waker(waker);
    state->scripted->set_waker(waker);
    co_return SignalListener(std::move(state));
}

task::Task<IoFailure> listen(std::shared_ptr<SignalListener::State> state) {
    while (true) {
        // Registrations are added before arrivals are delivered, so traps sent in the same wake-up
        // already receive them.
        for (auto& registration : state->channel->drain()) add_registration(state, std::move(registration));
        std::deque<Signal> arrived;
        {
            std::lock_guard lock(state->mutex);
            if (state->failure) co_return *state->failure;
            arrived.swap(state->arrivals);
        }
        for (const Signal signal : arrived) state->deliver(signal);
        const auto queue = state->scripted->snapshot();
        if (!queue.empty()) {
            // Only the front scripted signal is considered, keeping their order: with queue [A, B]
            // where only B is trapped, listen fails, since delivering B would skip A; with nothing
            // trapped it waits.
            if (state->covered(queue.front())) {
                state->scripted->pop_front();
                state->deliver(queue.front());
                // Yields to the executor so the command can run between scripted deliveries.
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                continue;
            }
            const auto later = std::find_if(queue.begin() + 1, queue.end(), [&](Signal s) { return state->covered(s); });
            if (later != queue.end()) {
                co_return IoFailure(std::errc::io_error,
                                    fmt::format("the command doesn't trap the scripted signal {}, which is sent before {}",
                                                debug_name(queue.front()), debug_name(*later)));
            }
        }
        // Loops again at once after delivering arrivals; otherwise sleeps until a registration,
        // arrival or scripted signal wakes it.
        if (!arrived.empty()) continue;
        co_await state->wake.async_receive(asio::use_awaitable);
    }
}

task::Task<Result<ExitCode>> run_with_listener(task::Task<Result<ExitCode>> command, SignalListener listener) {
    // The framework's race, not Asio's `||`: that one never finishes when the command throws
    // while the listener waits.
    auto outcome = co_await task::race(std::move(command), listen(listener.state()));
    // Index 0 means the command finished first, and its result is returned as is.
    if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
    // The listener finishing first turns its IoFailure into the run's error.
    co_return std::unexpected(error::Error::make(std::move(std::get<1>(outcome))));
}

namespace {

// A set listening for the shutdown requests, or nothing when it can't be installed.
std::shared_ptr<SignalSet> listen_for_shutdown(const asio::any_io_executor& executor) {
    // Nothing is returned unless both SIGINT and SIGTERM were added.
    auto set = std::make_shared<SignalSet>(executor);
    boost::system::error_code ec;
    set->add(SIGINT, ec);
    if (!ec) set->add(SIGTERM, ec);
    if (ec) return nullptr;
    return set;
}

task::Task<void> wait_on(std::shared_ptr<SignalSet> set) {
    // With no set this completes at once, so shutdown_signal returns immediately when the set
    // couldn't be installed.
    if (set) co_await set->async_wait(asio::use_awaitable);
}

}  // namespace

task::Task<void> shutdown_signal() { co_await wait_on(listen_for_shutdown(co_await asio::this_coro::executor)); }

// Not a coroutine itself: the set is created and both signals added when this is called, on the
// runtime's next worker, before anyone awaits the result.
task::Task<void> armed_shutdown_signal() {
    auto& runtime = task::Runtime::expect_current("halvern::console::signals::armed_shutdown_signal()");
    return wait_on(listen_for_shutdown(runtime.next_worker().get_executor()));
}

}  // namespace halvern::console::signals

namespace halvern::console {

void Console::push_scripted_signal(signals::Signal signal) { scripted_->push(signal); }

// Uses the console's current trap sender, which attach replaces for each run.
std::expected<void, IoFailure> Console::trap_signals(std::vector<signals::Signal> signals, std::function<void()> callback) {
    return signals::register_trap(trap_sender_, is_captured(), std::move(signals), std::move(callback));
}

}  // namespace halvern::console
