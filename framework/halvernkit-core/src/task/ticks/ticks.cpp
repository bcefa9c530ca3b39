/*
 * Runs the application's registered ticks in the background and stops them at shutdown. `start`
 * stores the host once, spawns one loop per tick, and puts the loop handles with the ticks into
 * the app's `Ticking` slot; `stop` takes them back out. Each loop sleeps for the tick's delay,
 * then runs the tick once in a fresh context under an info span, and reports an error or a panic
 * to that context. Looping continues until the shutdown signal reaches stopping. `stop` first runs
 * each tick marked for shutdown as its own task and waits for all of them, then aborts and joins
 * the loops.
 */
#include <halvern/task/ticks/ticks.hpp>

#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/errors/catch_panic.hpp>
#include <halvern/foundation/shutdown.hpp>
#include <halvern/panic.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/trace/span.hpp>

#include <fmt/format.h>

namespace halvern::task::ticks {

namespace {

namespace shutdown = foundation::shutdown;

std::shared_ptr<const Ticks> registered_ticks(const context::AppState& app) {
    auto ticks = app.services().get<Ticks>();
    // Every caller dereferences the result, so a missing `Ticks` service panics here instead of
    // failing later.
    if (!ticks) halvern::panic("the application registers its ticks");
    return ticks;
}

Task<Result<>> run_body(const Tick& tick, Host host) {
    // A tick that does not run on this host counts as a success, so nothing is reported and the
    // span keeps its empty status.
    if (!tick.runs_on(host)) co_return Result<>{};
    co_return co_await tick.call_body();
}

Task<void> run_and_report(const Tick& tick, Host host, context::Context context) {
    auto span = trace::span(trace::Level::info, "halvern::tick", "tick",
                            {{"tick", std::string(tick.label())},
                             {"otel.name", std::string(tick.label())},
                             {"otel.status_code", trace::Empty{}}});
    // `catch_` turns a panic in the body into an error outcome, so returned errors and panics
    // share one report path.
    auto outcome = co_await errors::panic::catch_(run_body(tick, std::move(host)));
    if (outcome) co_return;
    // The status field was declared empty when the span was made, so it can be filled in here, and
    // only on failure.
    span.record("otel.status_code", "error");
    context.report(std::move(outcome).error());
}


Task<void> tick_loop(std::shared_ptr<const Ticks> ticks, std::size_t index, std::shared_ptr<context::AppState> app) {
    const Tick& tick = ticks->all().at(index);
    const Host* stored = app->tick_host().get();
    // `start` sets the host before it spawns any loop, so reaching this panic means a loop was
    // started another way.
    if (stored == nullptr) halvern::panic("the host is set before ticks start");
    const Host host = *stored;
    const shutdown::Signal signal = app->tracker().signal();

    // A tick that runs at start fires at once; otherwise even the first run waits `next_delay`.
    auto delay = tick.runs_at_start() ? std::chrono::nanoseconds::zero() : tick.next_delay();
    for (;;) {
        // `until_stopping` yields true when stopping comes before the sleep ends, and the loop
        // then returns without a run.
        if (co_await shutdown::until_stopping(signal, sleep_for(delay))) co_return;
        // Runs are not tracked work: the shutdown's drain would otherwise wait for every loop
        // until the cut-off. A run still going at the cut-off is dropped; `stop` aborts the rest.
        if (signal.stage() >= shutdown::Stage::stopping) co_return;
        // `until_cut_off` lets a run that has begun go on past stopping, up to the cut-off.
        if (co_await shutdown::until_cut_off(signal, run_once(tick, app, host))) co_return;
        // The next delay is taken only after a run ends, so runs of one tick never overlap.
        delay = tick.next_delay();
    }
}

}  // namespace

// Returns the first missing-need message, which names the tick by its label, or nullopt when every
// tick's needs are met.
std::optional<std::string> Ticks::check_services(const context::AppState& app) {
    auto ticks = registered_ticks(app);
    for (const Tick& tick : ticks->all()) {
        auto missing = app.services().check_needs(tick.needed(), fmt::format("the tick `{}`", tick.label()));
        if (missing) return missing;
    }
    return std::nullopt;
}

void Ticks::start(const context::Context& context, Host host) {
    std::shared_ptr<context::AppState> app = context.app_ptr();
    // When the host slot does not take the value, `start` spawns nothing, so ticks are started at
    // most once per app.
    if (!app->tick_host().set(std::move(host))) return;
    auto ticks = registered_ticks(*app);
    std::vector<JoinHandle<void>> loops;
    loops.reserve(ticks->all().size());
    for (std::size_t index = 0; index < ticks->all().size(); ++index) {
        // The loop runs in no context: each run makes its own.
        loops.push_back(spawn_with(fresh_locals(), tick_loop(ticks, index, app)));
    }
    app->builtin<Ticking>().put(RunningTicks(std::move(loops), std::move(ticks)));
}

namespace {

// A shutdown run as a task of its own: it keeps the ticks alive, since an abort ends it only at
// its next suspension, possibly after `stop` is gone.
Task<void> shutdown_run(std::shared_ptr<const Ticks> ticks, std::size_t index, std::shared_ptr<context::AppState> app,
                        Host host) {
    // The index is valid because `ticks` is the same shared list that `stop` enumerated.
    co_await run_once(ticks->all()[index], std::move(app), std::move(host));
}

// Aborts the shutdown runs when the pending stop is dropped before they end.
struct AbortOnExit {
    std::vector<JoinHandle<void>>& runs;
    ~AbortOnExit() {
        for (auto& run : runs) run.abort();
    }
};

}  // namespace

Task<void> Ticks::stop(std::shared_ptr<context::AppState> app) {
    std::optional<RunningTicks> running = app->builtin<Ticking>().take();
    const Host* host = app->tick_host().get();
    // Because `take` empties the slot, a `stop` without a `start`, or a second `stop`, returns at
    // once.
    if (!running || host == nullptr) co_return;
    std::vector<JoinHandle<void>> runs;
    // This guard is destroyed before `runs`, so it can still reach the handles if this coroutine
    // is dropped mid-wait.
    AbortOnExit abort_on_exit{runs};
    const auto& ticks = running->ticks();
    for (std::size_t index = 0; index < ticks->all().size(); ++index) {
        if (ticks->all()[index].runs_at_shutdown()) runs.push_back(spawn(shutdown_run(ticks, index, app, *host)));
    }
    // Join results are ignored because each shutdown run already reports its own failure through
    // `run_once`.
    for (auto& run : runs) (void)co_await run.join();
    // Loops are aborted only after every shutdown run has finished.
    co_await running->abort_and_wait();
}

Task<void> run_once(const Tick& tick, std::shared_ptr<context::AppState> app, Host host) {
    // Each run gets a new context on the app, so its reports and task locals are kept apart from
    // other runs.
    auto context = context::Context::make(std::move(app));
    co_await context.scope(run_and_report(tick, std::move(host), context));
}

RunningTicks& RunningTicks::operator=(RunningTicks&& other) noexcept {
    if (this != &other) {
        // The loops this object held are aborted before it takes over others, so replaced loops do
        // not keep running unowned.
        abort();
        loops_ = std::move(other.loops_);
        ticks_ = std::move(other.ticks_);
    }
    return *this;
}

Task<void> RunningTicks::abort_and_wait() {
    abort();
    for (auto& loop : loops_) (void)co_await loop.join();
}

void RunningTicks::abort() noexcept {
    for (auto& loop : loops_) loop.abort();
}

void Ticking::put(RunningTicks running) {
    // `earlier` is declared before the lock, so the replaced value is destroyed after the mutex is
    // released.
    std::optional<RunningTicks> earlier;
    std::lock_guard lock(mutex_);
    earlier = std::exchange(running_, std::move(running));
}

std::optional<RunningTicks> Ticking::take() {
    std::lock_guard lock(mutex_);
    // The slot is left empty, so the next `take` returns nullopt.
    return std::exchange(running_, std::nullopt);
}

}  // namespace halvern::task::ticks
