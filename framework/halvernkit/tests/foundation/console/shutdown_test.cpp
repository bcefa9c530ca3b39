/*
 * Tests console::shutdown and its seam detail::shutdown_with, which runs the stopping sequence on
 * an application state built by the test kit with ticks installed. The steps given to
 * shutdown_with read "now", wait for deadlines and close pools through FakeTime and a counter. A
 * test can therefore move the time, wait on the read count to learn that the sequence has taken
 * its start time, and afterwards compare the deadlines it waited for. Stage trackers act as
 * signals: ctrl_c_ stands for an interrupt, and helper trackers report that a hook or tick run has
 * begun or ended. The tests cover the timeout, the one-second grace after a cut-off, an interrupt,
 * stuck ticks and pools, a repeated call, and close_pools on a real SQLite manager.
 */
#include <halvern/foundation/console/shutdown.hpp>

#include <halvern/config/config.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/foundation/shutdown.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/ticks/ticks.hpp>
#include <halvern/task/watch.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/testkit/temp_dir.hpp>
#include <halvern/trace/capture.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace console = halvern::foundation::console;
namespace stages = halvern::foundation::shutdown;
namespace task = halvern::task;
namespace ticks = halvern::task::ticks;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using halvern::context::AppState;

// A fixed point one hour after the clock's epoch, so expected deadlines such as kStart + 20s are
// exact.
const SteadyClock::time_point kStart{std::chrono::hours(1)};

// Time that moves only when the test moves it. Every read of "now" and every deadline waited
// for is recorded, so a test can wait until the sequence has taken its deadline.
struct FakeTime {
    task::Watch<SteadyClock::time_point> now{kStart};
    task::Watch<int> reads{0};
    // Held through shared_ptr so every copy of FakeTime, including those captured by the step
    // lambdas, locks one mutex and appends to one list.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<SteadyClock::time_point>> deadlines =
        std::make_shared<std::vector<SteadyClock::time_point>>();

    // Completes once the fake time reaches or passes the deadline; the watch's result is not
    // needed.
    static task::Task<void> wait(task::Watch<SteadyClock::time_point> now, SteadyClock::time_point deadline) {
        (void)co_await now.wait_for([deadline](SteadyClock::time_point at) { return at >= deadline; });
    }
    // Suspends until the sequence has read the clock `count` times.
    task::Task<void> read_times(int count) const {
        (void)co_await reads.wait_for([count](int seen) { return seen >= count; });
    }
    void advance(std::chrono::nanoseconds by) const { now.set(now.get() + by); }
    // Copies the deadlines under the lock, in the order the sequence asked for them.
    std::vector<SteadyClock::time_point> waited() const {
        std::lock_guard lock(*mutex);
        return *deadlines;
    }
};

// The default close_pools step. It only counts, so tests can check the pools were closed exactly
// once.
task::Task<void> count_close(std::shared_ptr<std::atomic<int>> closes) {
    ++*closes;
    co_return;
}

// The state of a built application with its ticks, and the fake time its sequence runs on.
struct App {
    std::shared_ptr<AppState> state;
    FakeTime time;
    std::shared_ptr<std::atomic<int>> closes = std::make_shared<std::atomic<int>>(0);

    // Installs the Ticking builtin and a Ticks service holding the given ticks. The tracker can be
    // handed in so that a tick body can hold a signal of the same tracker the sequence drives.
    explicit App(std::vector<ticks::Tick> tick_list = {}, stages::Tracker tracker = {}) {
        halvern::testkit::AppParts parts{.tracker = std::move(tracker)};
        parts.builtins.insert(std::make_shared<ticks::Ticking>());
        halvern::testkit::App app(std::move(parts));
        app.insert(std::make_shared<ticks::Ticks>(std::move(tick_list)));
        state = app.state();
    }

    // Without a close_pools argument the step counts into closes. now() and wait_until go through
    // copies of time, whose shared parts let the test steer them.
    console::detail::ShutdownSteps steps(
        std::function<task::Task<void>(std::shared_ptr<AppState>)> close_pools = {}) const {
        if (!close_pools) {
            close_pools = [closes = closes](std::shared_ptr<AppState>) { return count_close(closes); };
        }
        return {.now =
                    [time = time] {
                        // Read before it counts: a test that waits for the read may move the time.
                        auto at = time.now.get();
                        // The count rises only after the time was read, so a test woken by
                        // read_times(n) knows the value has already been taken.
                        time.reads.set(time.reads.get() + 1);
                        return at;
                    },
                .wait_until =
                    [time = time](SteadyClock::time_point deadline) {
                        std::lock_guard lock(*time.mutex);
                        // Recorded under the lock before waiting, so waited() lists every deadline
                        // even if its wait never completes.
                        time.deadlines->push_back(deadline);
                        return FakeTime::wait(time.now, deadline);
                    },
                .close_pools = std::move(close_pools)};
    }
    // The application's tracker, whose stage the sequence moves from running to stopping and, when
    // it cuts off, to cut_off.
    stages::Tracker tracker() const { return state->tracker(); }
};

// Starts the ticks as a command that asks for them does; needs the runtime.
void start_ticks(const std::shared_ptr<AppState>& state) {
    // Builds a context on the state and starts the ticks under a command named "test". Needs the
    // runtime because it is called from inside a running task.
    ticks::Ticks::start(halvern::context::Context::make(state), ticks::Command{"test"});
}

task::Task<halvern::Result<>> count_run(std::shared_ptr<std::atomic<int>> runs) {
    ++*runs;
    co_return halvern::Result<>{};
}

// Tells `entered` it has begun, then waits for a stage that never comes.
task::Task<void> hang(stages::Tracker entered, stages::Tracker never) {
    // Moving entered to stopping tells the test the hook has begun, so it can advance the time
    // knowing the hook is now stuck on never.
    entered.set_stage(stages::Stage::stopping);
    co_await stages::stopping(never.signal());
}

// Tells `entered` it has begun, then waits for the cut-off; `alive` goes with the run's frame.
task::Task<halvern::Result<>> hang_run(stages::Tracker entered, stages::Signal cut, stages::TrackGuard alive) {
    entered.set_stage(stages::Stage::stopping);
    // The run ends only when the application's tracker reaches cut_off; releasing alive afterwards
    // lets stages::drained on the runs tracker complete.
    co_await stages::cut_off(cut);
    alive.release();
    co_return halvern::Result<>{};
}

ticks::Tick flush_tick(ticks::Tick::Body body) {
    // An hourly schedule keeps the tick from firing on its own during a test, and run_at_shutdown
    // makes the sequence run it while stopping.
    return ticks::Tick("flush", std::move(body)).every(1h).run_at_shutdown();
}

// Tracked work that ends at the cut-off, as background tasks do.
task::Task<void> work_until_cut_off(stages::TrackGuard guard, stages::Signal signal) {
    // The guard is held until the cut-off, so in_progress drops to zero only after the sequence
    // cuts off.
    co_await stages::cut_off(signal);
    guard.release();
}

// Every event on the target must be a warning; any other level fails the test, and the messages
// are returned in order.
std::vector<std::string> messages(const halvern::trace::fakes::Capture& capture, std::string_view target) {
    std::vector<std::string> texts;
    for (const auto& event : capture.events(target)) {
        EXPECT_EQ(event.level, halvern::trace::Level::warn);
        texts.push_back(event.message());
    }
    return texts;
}

class Shutdown : public ::testing::Test {
protected:
    // Records trace events for the whole test, so warnings from the sequence can be read after it
    // ends.
    halvern::trace::fakes::Capture capture_;
    stages::Tracker ctrl_c_;  // stands in for an interrupt
};

// Uses the public console::shutdown, with its real clock and pool closing, which is enough when no
// tracked work remains.
task::Task<void> start_and_shut_down(std::shared_ptr<AppState> state, stages::Tracker ctrl_c) {
    start_ticks(state);
    co_await console::shutdown(state, stages::stopping(ctrl_c.signal()));
}

TEST_F(Shutdown, EndsAtOnceWhenNoTrackedWorkIsLeft) {
    auto runs = std::make_shared<std::atomic<int>>(0);
    App app({flush_tick([runs] { return count_run(runs); })});
    halvern::testkit::run(start_and_shut_down(app.state, ctrl_c_));
    // The shutdown tick ran once, the stage stayed at stopping, and neither the console nor the db
    // target warned.
    EXPECT_EQ(runs->load(), 1);
    EXPECT_EQ(app.tracker().stage(), stages::Stage::stopping);
    EXPECT_TRUE(capture_.events("halvern::console").empty());
    EXPECT_TRUE(capture_.events("halvern::db").empty());
}

task::Task<void> outlive_timeout(const App& app, stages::Tracker ctrl_c) {
    start_ticks(app.state);
    auto guard = app.tracker().track();
    auto work = task::spawn(work_until_cut_off(std::move(*guard), app.tracker().signal()));
    auto sequence =
        task::spawn(console::detail::shutdown_with(app.state, stages::stopping(ctrl_c.signal()), app.steps()));
    // Waiting for the first read makes the deadline kStart + 20s. Advancing before that read would
    // make the sequence read kStart + 20s and wait until kStart + 40s.
    co_await app.time.read_times(1);
    app.time.advance(20s);
    (void)co_await sequence.join();
    (void)co_await work.join();
}

TEST_F(Shutdown, CutsOffBackgroundWorkAfterTheTimeout) {
    auto runs = std::make_shared<std::atomic<int>>(0);
    App app({flush_tick([runs] { return count_run(runs); })});
    halvern::testkit::run(outlive_timeout(app, ctrl_c_));
    EXPECT_EQ(messages(capture_, "halvern::console"),
              std::vector<std::string>{"Cutting off background work still in progress after 20s"});
    // The work released its guard at the cut-off, so in_progress is back to zero.
    EXPECT_EQ(app.tracker().stage(), stages::Stage::cut_off);
    EXPECT_EQ(app.tracker().in_progress(), 0u);
    // Cut off before the ticks' turn: their shutdown runs are skipped; the pools still close.
    EXPECT_EQ(runs->load(), 0);
    EXPECT_EQ(app.closes->load(), 1);
    // The first deadline is the 20s wait for tracked work. After the cut-off at kStart + 20s, both
    // later waits end one second on, at kStart + 21s.
    EXPECT_EQ(app.time.waited(), (std::vector{kStart + 20s, kStart + 21s, kStart + 21s}));
}

task::Task<void> ignore_cut_off(const App& app) {
    // A tracker of its own that nobody moves, so the sequence waits on the fake clock alone.
    stages::Tracker ctrl_c;
    auto sequence =
        task::spawn(console::detail::shutdown_with(app.state, stages::stopping(ctrl_c.signal()), app.steps()));
    co_await app.time.read_times(1);
    app.time.advance(20s);
    // The second read is the sequence taking the time at the cut-off, so the one-second grace now
    // ends at kStart + 21s, which the next advance reaches.
    co_await app.time.read_times(2);
    app.time.advance(1s);
    (void)co_await sequence.join();
}

TEST_F(Shutdown, GivesWorkThatIgnoresTheCutOffOneMoreSecond) {
    App app;
    auto held = app.tracker().track();  // never ends by itself
    halvern::testkit::run(ignore_cut_off(app));
    // The guard held by the test still counts, yet the sequence finished after the grace and
    // closed the pools.
    EXPECT_EQ(app.tracker().in_progress(), 1u);
    EXPECT_EQ(messages(capture_, "halvern::console"),
              std::vector<std::string>{"Cutting off background work still in progress after 20s"});
    EXPECT_EQ(app.closes->load(), 1);
    EXPECT_EQ(app.time.waited(), (std::vector{kStart + 20s, kStart + 21s, kStart + 21s}));
}

task::Task<void> interrupt_during_wait(const App& app, stages::Tracker ctrl_c) {
    auto guard = app.tracker().track();
    auto work = task::spawn(work_until_cut_off(std::move(*guard), app.tracker().signal()));
    auto sequence =
        task::spawn(console::detail::shutdown_with(app.state, stages::stopping(ctrl_c.signal()), app.steps()));
    // The interrupt comes after the first read, while the sequence waits on its 20s deadline. The
    // fake time never moves, so every later deadline is counted from kStart.
    co_await app.time.read_times(1);
    ctrl_c.set_stage(stages::Stage::stopping);
    (void)co_await sequence.join();
    (void)co_await work.join();
}

TEST_F(Shutdown, AnInterruptCutsTheWaitShort) {
    App app;
    halvern::testkit::run(interrupt_during_wait(app, ctrl_c_));
    EXPECT_EQ(messages(capture_, "halvern::console"),
              std::vector<std::string>{"Interrupted: cutting off background work still in progress"});
    EXPECT_EQ(app.tracker().stage(), stages::Stage::cut_off);
    EXPECT_EQ(app.closes->load(), 1);
    // The grace starts from the interrupt, not from the first deadline.
    EXPECT_EQ(app.time.waited(), (std::vector{kStart + 20s, kStart + 1s, kStart + 1s}));
}

task::Task<void> stuck_shutdown_tick(const App& app, stages::Tracker ctrl_c, stages::Tracker entered,
                                     stages::Tracker runs) {
    start_ticks(app.state);
    auto sequence =
        task::spawn(console::detail::shutdown_with(app.state, stages::stopping(ctrl_c.signal()), app.steps()));
    // Waiting for entered makes sure the shutdown tick's run is under way before its 20s deadline
    // passes.
    co_await stages::stopping(entered.signal());
    app.time.advance(20s);
    (void)co_await sequence.join();
    // The abandoned run must be gone before the runtime is.
    co_await stages::drained(runs);
}

TEST_F(Shutdown, CutsOffShutdownTicksThatOutliveTheDeadline) {
    stages::Tracker entered;
    stages::Tracker runs;
    // The run outlives the deadline and ends at the cut-off, as tick work that races it does.
    stages::Tracker tracker;
    // The tick body takes the application's own tracker signal through the tracker passed to App,
    // so its run ends when the sequence cuts off. Each run holds a guard from runs, which
    // stuck_shutdown_tick drains.
    App app({flush_tick([entered, signal = tracker.signal(), runs] { return hang_run(entered, signal, *runs.track()); })},
            tracker);
    halvern::testkit::run(stuck_shutdown_tick(app, ctrl_c_, entered, runs));
    EXPECT_EQ(messages(capture_, "halvern::console"),
              std::vector<std::string>{"Cutting off shutdown ticks still running after 20s"});
    EXPECT_EQ(app.tracker().stage(), stages::Stage::cut_off);
    EXPECT_EQ(app.closes->load(), 1);
}

task::Task<void> stuck_pools(const App& app, stages::Tracker ctrl_c, stages::Tracker entered, stages::Tracker never) {
    // Replaces the counting close_pools with hang, so closing the pools never ends by itself.
    auto steps = app.steps([entered, never](std::shared_ptr<AppState>) { return hang(entered, never); });
    auto sequence = task::spawn(console::detail::shutdown_with(app.state, stages::stopping(ctrl_c.signal()), steps));
    // Once the pools step has begun, the 20s advance runs out its deadline.
    co_await stages::stopping(entered.signal());
    app.time.advance(20s);
    (void)co_await sequence.join();
}

TEST_F(Shutdown, WarnsWhenThePoolsOutliveTheDeadline) {
    App app;
    halvern::testkit::run(stuck_pools(app, ctrl_c_, stages::Tracker{}, stages::Tracker{}));
    EXPECT_TRUE(capture_.events("halvern::console").empty());
    EXPECT_EQ(messages(capture_, "halvern::db"),
              std::vector<std::string>{"Database shutdown deadline expired with connections still checked out"});
    // The pools overrunning draws a warning from the db target only, and the stage stays at
    // stopping rather than cut_off.
    EXPECT_EQ(app.tracker().stage(), stages::Stage::stopping);
}

// A signal task that counts when it is awaited, so a test can tell whether the sequence waited on
// it.
task::Task<void> note_signal(std::shared_ptr<std::atomic<int>> awaited) {
    ++*awaited;
    co_return;
}

task::Task<void> run_twice(const App& app, stages::Tracker ctrl_c, std::shared_ptr<std::atomic<int>> awaited) {
    co_await console::detail::shutdown_with(app.state, stages::stopping(ctrl_c.signal()), app.steps());
    // Runs after the first call has already moved the tracker to stopping.
    co_await console::detail::shutdown_with(app.state, note_signal(awaited), app.steps());
}

TEST_F(Shutdown, DoesNothingOnceStoppingHasBegun) {
    App app;
    auto awaited = std::make_shared<std::atomic<int>>(0);
    halvern::testkit::run(run_twice(app, ctrl_c_, awaited));
    // The second call awaited no signal, closed no pools and read no clock: one close and one read
    // remain, both from the first call.
    EXPECT_EQ(awaited->load(), 0);
    EXPECT_EQ(app.closes->load(), 1);
    EXPECT_EQ(app.time.reads.get(), 1);
    EXPECT_TRUE(capture_.events("halvern::console").empty());
}

task::Task<bool> leases_then_closes(std::shared_ptr<AppState> state, halvern::db::AnyConnection db) {
    {
        auto lease = co_await db.acquire();
        if (!lease) co_return false;
        lease->mark_reusable();
    }
    co_await console::close_pools(state);
    // After the pools close, a new acquire on the same connection is expected to fail.
    auto after = co_await db.acquire();
    co_return !after;
}

TEST(ClosePools, ClosesTheDatabaseManagersPools) {
    App app;
    halvern::testkit::TempDir dir("halvern-pools");
    halvern::config::database::Database database;
    database.default_ = "main";
    // A SQLite file inside the temporary directory, set up as the default connection "main".
    database.connection("main", halvern::config::database::Connection::url("sqlite://" + (dir / "db.sqlite").string()));
    auto manager = halvern::db::DatabaseManager::make(dir.path(), database);
    // Registered in the application's services, which is where close_pools finds the manager.
    app.state->services().insert(manager);
    EXPECT_TRUE(halvern::testkit::run(leases_then_closes(app.state, *manager->connection("main"))));
}

}  // namespace
