/*
 * Tests the workflow engine end to end against one in-memory store shared by every test, whose
 * clock reads `g_monotonic`, using small workflows registered with `HALVERN_WORKFLOW`. The
 * `Engine` fixture builds an app whose workflow manager resolves the default "stepped" store to
 * that shared instance, and adds a queue manager whose fakes record dispatched wake-up jobs. Tests
 * write runs straight into the store with `create`, drive them with `advance` or
 * `Advance::handle`, then check the returned outcome, the stored run and its journal. The global
 * counters and `g_meddle` let step bodies report how often they ran and act on the store mid-step;
 * the fixture constructor resets them before each test.
 */
#include <halvern/event/dispatch.hpp>
#include <halvern/event/dispatcher.hpp>
#include <halvern/queue/attempt.hpp>
#include <halvern/queue/fake.hpp>
#include <halvern/queue/manager.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/trace/capture.hpp>
#include <halvern/trace/subscriber.hpp>
#include <halvern/workflow/advance.hpp>
#include <halvern/workflow/events.hpp>
#include <halvern/workflow/manager.hpp>
#include <halvern/workflow/registration.hpp>
#include <halvern/workflow/resume.hpp>
#include <halvern/workflow/start.hpp>
#include <halvern/workflow/store/memory.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The engine over test workflows: each advance replays the journal and moves the run one turn.
namespace halvern::workflow {
namespace {

using namespace std::chrono_literals;

/// The monotonic clock of the engine tests' store.
std::atomic<std::int64_t> g_monotonic{1000};
// Counts real executions of the "charge" step; a replayed step must leave it unchanged.
std::atomic<int> g_charges{0};
// Counts real executions of the "ship" step; the race test expects exactly one per replayed run.
std::atomic<int> g_ships{0};
// Counts tries of the flaky step across advances; only the try that brings it to 1 fails, so it is
// reset before each flaky run.
std::atomic<int> g_flaky_tries{0};
/// What a step of the lease tests does to the store in the middle of its work.
std::function<task::Task<void>()> g_meddle;

// A function-local static, so the "stepped" driver and every test reach the same store, and runs
// left by earlier tests stay in it. Its clock turns `g_monotonic` seconds into a steady_clock time
// point, so a test can expire a lease by adding to the counter.
std::shared_ptr<store::memory::MemoryStore>& engine_store() {
    static auto store = std::make_shared<store::memory::MemoryStore>(
        [] { return std::chrono::steady_clock::time_point(std::chrono::seconds(g_monotonic.load())); });
    return store;
}

// Four billion seconds after the epoch: a wake time that has not come, and a prune cutoff later
// than the times these tests write.
Timestamp far_future() { return Timestamp(std::chrono::seconds(4'000'000'000)); }

/// Charges, naps until the time in its input, ships; a step and a sleep share the name "nap".
struct Replayed {
    using Input = std::int64_t;
    // On each advance the body runs from the top; completed steps return their journalled output
    // without calling their lambda, which is why `g_charges` stays at 1. With wake 0 the result is
    // 21 * 2 = 42, stored as "42".
    static run::Body body(std::int64_t wake, std::shared_ptr<run::Run> run) {
        auto charging = run->step("charge", []() -> task::Task<Result<int>> {
            ++g_charges;
            co_return 21;
        });
        auto charged = co_await std::move(charging);
        if (!charged) co_return std::unexpected(charged.error());
        // Same name as the sleep below but a different kind, so the journal holds both: four
        // entries in all.
        auto noting = run->step("nap", []() -> task::Task<Result<std::string>> { co_return "noted"; });
        auto noted = co_await std::move(noting);
        if (!noted) co_return std::unexpected(noted.error());
        // A wake time already past still parks the run: the first advance returns Waiting with
        // wake_at 0 and dispatch set, and the next advance finishes.
        auto napping = run->sleep_until("nap", Timestamp(std::chrono::seconds(wake)));
        auto napped = co_await std::move(napping);
        if (!napped) co_return std::unexpected(napped.error());
        auto shipping = run->step("ship", []() -> task::Task<Result<int>> {
            ++g_ships;
            co_return 2;
        });
        auto shipped = co_await std::move(shipping);
        if (!shipped) co_return std::unexpected(shipped.error());
        co_return json::Value(*charged * *shipped);
    }
};
HALVERN_WORKFLOW("tests.replayed", Replayed)

/// Awaits a timer (outside any step) after `steps` steps.
struct Wandering {
    using Input = int;
    // Runs steps "s0" to "s{steps-1}", then awaits a plain timer, which is not a run operation.
    // The engine fails the run, naming the last step ("s1" for 2) or "before its first operation"
    // for 0.
    static run::Body body(int steps, std::shared_ptr<run::Run> run) {
        for (int index = 0; index < steps; ++index) {
            auto stepping = run->step("s" + std::to_string(index), []() -> task::Task<Result<int>> { co_return 1; });
            auto done = co_await std::move(stepping);
            if (!done) co_return std::unexpected(done.error());
        }
        auto sleeping = task::sleep_for(1ms);
        co_await std::move(sleeping);
        co_return json::Value(nullptr);
    }
};
HALVERN_WORKFLOW("tests.wandering", Wandering)

/// A step that fails on its first try ("error" or "panic") and succeeds on the next.
struct Flaky {
    using Input = std::string;
    // The step either throws (input "panic") or returns an error on its first try; the journal
    // records a throw as "the step `flaky` panicked: " followed by the exception text.
    static run::Body body(std::string how, std::shared_ptr<run::Run> run) {
        auto trying = run->step("flaky", [how]() -> task::Task<Result<int>> {
            // Pre-increment on the atomic yields the new count, so the first try of the run fails
            // and every later one returns 7.
            if (++g_flaky_tries == 1) {
                if (how == "panic") throw std::runtime_error("the disk caught fire");
                co_return std::unexpected(error::Error::msg("the card was declined"));
            }
            co_return 7;
        });
        auto done = co_await std::move(trying);
        if (!done) co_return std::unexpected(done.error());
        co_return json::Value(*done);
    }
    // The failure hook gets the input and the error; both branches make the hook fail too, by
    // throwing for "panic" and by an error otherwise, while the test still expects a Failed
    // outcome.
    static task::Task<Result<>> failed(std::string how, error::Error) {
        if (how == "panic") throw std::runtime_error("the hook broke too");
        co_return std::unexpected(error::Error::msg("the hook failed"));
    }
};
HALVERN_WORKFLOW("tests.flaky", Flaky)

/// Sets an attribute, then meddles with the store inside a step (see `g_meddle`).
struct Meddled {
    using Input = int;
    // The attribute is set before the step, so the lease tests can see whether it was written
    // after the lease was lost.
    static run::Body body(int, std::shared_ptr<run::Run> run) {
        run->set_attribute("stage", "meddled");
        auto working = run->step("work", []() -> task::Task<Result<int>> {
            // With no meddling installed the step just returns 1.
            if (g_meddle) {
                auto meddling = g_meddle();
                co_await std::move(meddling);
            }
            co_return 1;
        });
        auto done = co_await std::move(working);
        if (!done) co_return std::unexpected(done.error());
        co_return json::Value(1);
    }
};
HALVERN_WORKFLOW("tests.meddled", Meddled)

/// Sets an attribute, then waits on the token in its input.
struct Waiter {
    using Input = std::string;
    // Waits on the token named by the input; it parks only if this run holds that token, otherwise
    // the wait fails the run.
    static run::Body body(std::string token, std::shared_ptr<run::Run> run) {
        run->set_attribute("stage", "waiting");
        auto waiting = run->wait<int>("approval", token);
        auto value = co_await std::move(waiting);
        if (!value) co_return std::unexpected(value.error());
        co_return json::Value(**value);
    }
};
HALVERN_WORKFLOW("tests.waiter", Waiter)

/// Reads three messages from its inbox; the second inbox gives up after 30 seconds.
struct Mailbox {
    using Input = int;
    // Reads "first", "brief" with a 30-second timeout, and "second"; a read that timed out yields
    // null, so the test's output is ["one",null,"two"].
    static run::Body body(int, std::shared_ptr<run::Run> run) {
        json::Array taken;
        for (const char* name : {"first", "brief", "second"}) {
            std::optional<std::chrono::seconds> timeout;
            if (std::string_view(name) == "brief") timeout = 30s;
            auto reading = run->inbox<std::string>(name, timeout);
            auto message = co_await std::move(reading);
            if (!message) co_return std::unexpected(message.error());
            // The inner optional is empty when the read timed out.
            taken.push_back(*message ? json::Value(**message) : json::Value(nullptr));
        }
        co_return json::Value(std::move(taken));
    }
};
HALVERN_WORKFLOW("tests.mailbox", Mailbox)

/// Logs inside its one step.
struct Logged {
    using Input = int;
    // The log line inside the step lets the tracing test check which spans surround a step's work.
    static run::Body body(int, std::shared_ptr<run::Run> run) {
        auto logging = run->step("announce", []() -> task::Task<Result<int>> {
            trace::message(trace::Level::info, "tests", "announcing");
            co_return 1;
        });
        auto done = co_await std::move(logging);
        if (!done) co_return std::unexpected(done.error());
        co_return json::Value(*done);
    }
};
HALVERN_WORKFLOW("tests.logged", Logged)

class Engine : public ::testing::Test {
protected:
    // Builds a fresh app per test, but the store from `engine_store` persists. The globals are
    // reset here because every test shares them.
    Engine() : app_(settings()) {
        drivers::Drivers drivers;
        // Ignores the builder and request and hands back the one shared store for every request.
        drivers.register_driver("stepped", [](container::services::Builder, drivers::StoreRequest)
                                               -> task::Task<Result<std::shared_ptr<store::Store>>> {
            co_return std::static_pointer_cast<store::Store>(engine_store());
        });
        app_.insert(std::make_shared<Manager>(app_.config().workflow, std::move(drivers), app_.services().handle()));
        queue_ = std::make_shared<queue::QueueManager>(app_.config().queue, queue::QueueDrivers{},
                                                       app_.services().handle(), false);
        app_.insert(queue_);
        g_charges = 0;
        g_ships = 0;
        g_flaky_tries = 0;
        g_meddle = nullptr;
    }

    /// The stepped store as the default, and events dispatched to an empty dispatcher.
    static testkit::AppParts settings() {
        testkit::AppParts parts;
        // Makes the "stepped" custom store the default, so the manager asks the driver registered
        // above for it.
        parts.config.workflow.default_ = "stepped";
        parts.config.workflow.add_store("stepped", config::workflow::WorkflowCustomStore{"stepped"});
        // Events go through `dispatch_hooked` to the bound dispatcher, which has no listeners;
        // `EventCounts` inserts one with listeners.
        parts.builtins.insert(std::make_shared<event::Dispatch>(event::Dispatch{&event::dispatch_hooked}));
        parts.bindings.instance(std::make_shared<event::Dispatcher>());
        return parts;
    }

    // Writes a due run straight into the store, skipping `start`. Its wake_at is 1s, so the first
    // advance can claim it at once, and `tokens` are the resume tokens the run holds.
    RunId create(std::string workflow, std::string input, std::string connection = "database",
                 std::vector<std::string> tokens = {}) {
        store::NewRun run{.id = str::random::uuid7(), .workflow = std::move(workflow), .input = std::move(input),
                          .context = "{}", .connection = std::move(connection), .queue = "default",
                          .tokens = std::move(tokens), .created_at = Timestamp(1s), .wake_at = Timestamp(1s)};
        RunId id = run.id;
        EXPECT_TRUE(app_.run(engine_store()->create(std::move(run))));
        return id;
    }
    // Throws only when the engine call itself errs; outcomes such as Failed, Missing or LeaseLost
    // come back as values for the test to check.
    advance::Outcome advance(RunId id) {
        Result<advance::Outcome> outcome = app_.run(advance::advance(id, {}));
        if (!outcome) throw std::runtime_error(outcome.error().to_chain_string());
        return std::move(*outcome);
    }
    // Dereferences twice, so it expects the run to exist; a pruned run must be read through the
    // store directly.
    store::StoredRun load(RunId id) { return **app_.run(engine_store()->load(id)); }
    std::vector<run::Entry> journal(RunId id) { return **app_.run(engine_store()->entries(id)); }
    // Gives "not failed" for any other outcome, so a prefix comparison against an expected error
    // fails visibly.
    std::string failure(const advance::Outcome& outcome) {
        const auto* failed = std::get_if<advance::outcome::Failed>(&outcome);
        return failed == nullptr ? std::string("not failed") : failed->error.to_chain_string();
    }

    testkit::App app_;
    std::shared_ptr<queue::QueueManager> queue_;
};

// First advance: runs "charge" and the step "nap", reaches the sleep, and parks. Second advance:
// replays both steps from the journal, completes the sleep and ships. Third advance: finds the
// finished run and returns Missing.
TEST_F(Engine, ReplaysCompletedStepsWithoutRunningThemAgain) {
    RunId id = create("tests.replayed", "0");  // the nap's time has passed already
    advance::Outcome first = advance(id);
    const auto* waiting = std::get_if<advance::outcome::Waiting>(&first);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->wake_at, Timestamp(0s));
    EXPECT_TRUE(waiting->dispatch);
    EXPECT_EQ(load(id).status, Status::waiting);
    // The replayed "charge" does not run again, so both counters end at 1.
    ASSERT_TRUE(std::holds_alternative<advance::outcome::Completed>(advance(id)));
    EXPECT_EQ(g_charges, 1);
    EXPECT_EQ(g_ships, 1);
    store::StoredRun run = load(id);
    EXPECT_EQ(run.status, Status::completed);
    EXPECT_EQ(run.output, "42");
    std::vector<run::Entry> entries = journal(id);
    ASSERT_EQ(entries.size(), 4u);  // the step "nap" and the sleep "nap" are distinct
    EXPECT_EQ(entries[1].kind, run::Kind::step);
    EXPECT_EQ(entries[2].kind, run::Kind::sleep);
    EXPECT_EQ(entries[0].tries, 1u);
    EXPECT_TRUE(std::holds_alternative<advance::outcome::Missing>(advance(id)));
}

// Covers a timer before any step, a timer after "s1", input that isn't JSON, a JSON string where
// an integer is expected, and a name that differs only in case. Errors are compared by prefix
// because decoding details follow.
TEST_F(Engine, FailsRunsItCantStartOrThatAwaitOutsideAStep) {
    struct Case {
        std::string workflow;
        std::string input;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"tests.wandering", "0",
         "the workflow `tests.wandering` awaited something outside a step before its first operation: do I/O inside "
         "`run.step(..)`"},
        {"tests.wandering", "2",
         "the workflow `tests.wandering` awaited something outside a step after the step `s1`: do I/O inside "
         "`run.step(..)`"},
        {"tests.replayed", "{nope", "the run's input isn't JSON: "},
        {"tests.replayed", "\"soon\"", "the run's input doesn't decode as `"},
        {"tests.Replayed", "0",
         "no workflow named `tests.Replayed` is registered: was it renamed, or removed, after the run started?"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.workflow + " " + item.input);
        RunId id = create(item.workflow, item.input);
        advance::Outcome outcome = advance(id);
        EXPECT_EQ(failure(outcome).substr(0, item.error.size()), item.error);
        store::StoredRun run = load(id);
        EXPECT_EQ(run.status, Status::failed);
        EXPECT_EQ(run.error.value_or("").substr(0, item.error.size()), item.error);
    }
}

// Runs the flaky workflow twice: once failing by error, once by throw. Each first try fails and is
// journalled; a retry at 10s drops the failed entry, and the next advance completes with 7.
TEST_F(Engine, JournalsAFailedOrPanickingStepAndRetryTakesItAgain) {
    for (const char* how : {"error", "panic"}) {
        SCOPED_TRACE(how);
        g_flaky_tries = 0;
        RunId id = create("tests.flaky", fmt::format("\"{}\"", how));
        advance::Outcome outcome = advance(id);
        ASSERT_TRUE(std::holds_alternative<advance::outcome::Failed>(outcome));
        std::vector<run::Entry> entries = journal(id);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].status, run::EntryStatus::failed);
        EXPECT_EQ(entries[0].tries, 1u);
        const std::string expected = std::string(how) == "panic" ? "the step `flaky` panicked: the disk caught fire"
                                                                 : "the card was declined";
        EXPECT_EQ(entries[0].error, expected);
        // The retry must report true before the run can be advanced again.
        ASSERT_TRUE(*app_.run(engine_store()->retry(id, Timestamp(10s))));
        ASSERT_TRUE(std::holds_alternative<advance::outcome::Completed>(advance(id)));
        EXPECT_EQ(load(id).output, "7");
        EXPECT_EQ(journal(id)[0].tries, 1u);  // the failed entry was dropped; this is its first new try
    }
}

TEST_F(Engine, EndsQuietlyWhenTheLeaseIsLostAndWritesNothingMore) {
    // Another advance takes the run over while the step works: its lease has expired.
    RunId id = create("tests.meddled", "0");
    // Adding 61 seconds to the store clock lets this claim take the run from the advance working
    // on the step; that advance then finds its lease gone.
    g_meddle = [id]() -> task::Task<void> {
        g_monotonic += 61;
        auto claiming = engine_store()->claim(id, advance::kLease);
        (void)co_await std::move(claiming);
    };
    // The run stays running because the meddling claim holds it now, and the first advance wrote
    // nothing after the step.
    EXPECT_TRUE(std::holds_alternative<advance::outcome::LeaseLost>(advance(id)));
    store::StoredRun taken = load(id);
    EXPECT_EQ(taken.status, Status::running);
    EXPECT_TRUE(taken.attributes.empty());  // never written after a lost lease
    // A run cancelled while its step works.
    RunId cancelled = create("tests.meddled", "0");
    // A cancel during the step also ends the advance with LeaseLost, and the cancelled status is
    // kept.
    g_meddle = [cancelled]() -> task::Task<void> {
        auto cancelling = engine_store()->cancel(cancelled, "stop", Timestamp(5s));
        (void)co_await std::move(cancelling);
    };
    EXPECT_TRUE(std::holds_alternative<advance::outcome::LeaseLost>(advance(cancelled)));
    EXPECT_EQ(load(cancelled).status, Status::cancelled);
}

TEST_F(Engine, WritesAttributesBeforeTheReleaseAlsoWhenAWaitFailsTheRun) {
    // This run registers "held"; the second run then waits on a token it doesn't hold, and its
    // wait fails.
    create("tests.waiter", "\"held\"", "database", {"held"});
    RunId id = create("tests.waiter", "\"held\"");
    advance::Outcome outcome = advance(id);
    // The first 40 characters of the failure name the wait; the attribute set before the wait is
    // still stored.
    EXPECT_EQ(failure(outcome).substr(0, 40), "the resume token of the wait `approval` ");
    EXPECT_EQ(load(id).attributes, (Attributes{{"stage", "waiting"}}));
}

// A wait without timeout parks with dispatch false, since there is no time to wake at. Resuming
// the token returns Wake with the run's id for the caller to act on, and the next advance
// completes with the value 5.
TEST_F(Engine, ParksAWaitUntilItsValueComesAndWakesNothingWithoutATime) {
    RunId id = create("tests.waiter", "\"mine\"", "database", {"mine"});
    advance::Outcome parked = advance(id);
    const auto* waiting = std::get_if<advance::outcome::Waiting>(&parked);
    ASSERT_NE(waiting, nullptr);
    EXPECT_FALSE(waiting->dispatch);
    EXPECT_EQ(load(id).attributes, (Attributes{{"stage", "waiting"}}));
    ASSERT_EQ(*app_.run(engine_store()->resume("mine", "5")), store::Resumed(store::resumed::Wake{id}));
    ASSERT_TRUE(std::holds_alternative<advance::outcome::Completed>(advance(id)));
    EXPECT_EQ(load(id).output, "5");
}

// `handle` dispatches a wake-up job through the faked queue. A future wake time gives one delayed
// job; handling again at the same wake time adds none; a past time gives a job with zero delay; on
// the "sync" connection nothing is dispatched and the run stays waiting.
TEST_F(Engine, DispatchesOneWakeUpPerWakeTimeAndNoneOnASyncConnection) {
    auto fake = queue_->fakes().install();
    // An ASSERT inside this lambda returns from the lambda only, not from the test.
    auto handle = [&](RunId id) {
        Result<> handled = app_.run(advance::Advance::handle(advance::Advance{id}, nullptr));
        ASSERT_TRUE(handled) << handled.error().to_chain_string();
    };
    // The recording is read under the fake's mutex, since dispatches write it.
    auto dispatched = [&] {
        std::lock_guard lock(fake.entry()->mutex);
        return fake.entry()->recording.dispatched.size();
    };
    // The far-future wake time as whole seconds, passed as Replayed's input.
    const std::string future = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                   far_future().time_since_epoch()).count());
    RunId later = create("tests.replayed", future);
    handle(later);
    ASSERT_EQ(dispatched(), 1u);
    {
        std::lock_guard lock(fake.entry()->mutex);
        EXPECT_GT(fake.entry()->recording.dispatched[0].delay, 0ns);
        EXPECT_EQ(fake.entry()->recording.dispatched[0].payload.job, "halvern.workflow.advance.v1");
    }
    handle(later);  // claimed with that wake time, parked at it again: the first job still stands
    EXPECT_EQ(dispatched(), 1u);
    RunId past = create("tests.replayed", "0");
    handle(past);
    ASSERT_EQ(dispatched(), 2u);
    {
        std::lock_guard lock(fake.entry()->mutex);
        EXPECT_EQ(fake.entry()->recording.dispatched[1].delay, 0ns);
    }
    RunId on_sync = create("tests.replayed", future, "sync");
    handle(on_sync);
    EXPECT_EQ(dispatched(), 2u);
    EXPECT_EQ(load(on_sync).status, Status::waiting);
}

// Holding the lease through a direct claim makes the advance report Busy. `handle` then dispatches
// one retry whose delay falls in (9s, 10s].
TEST_F(Engine, WakesABusyRunTenSecondsLater) {
    auto fake = queue_->fakes().install();
    RunId id = create("tests.replayed", "0");
    ASSERT_TRUE(std::holds_alternative<store::Claim>(*app_.run(engine_store()->claim(id, advance::kLease))));
    EXPECT_TRUE(std::holds_alternative<advance::outcome::Busy>(advance(id)));
    ASSERT_TRUE(app_.run(advance::Advance::handle(advance::Advance{id}, nullptr)));
    std::lock_guard lock(fake.entry()->mutex);
    ASSERT_EQ(fake.entry()->recording.dispatched.size(), 1u);
    EXPECT_GT(fake.entry()->recording.dispatched[0].delay, 9s);
    EXPECT_LE(fake.entry()->recording.dispatched[0].delay, 10s);
}

// Fifty resumes of one token run concurrently before the run is advanced; each delivery gets a
// number. Reading numbers 1 to 51 must give exactly the values 1 to 50, so none is lost or
// doubled, and number 51 has no value.
TEST_F(Engine, NumbersFiftySimultaneousResumesOfOneTokenOneToFifty) {
    RunId id = create("tests.waiter", "\"many\"", "database", {"many"});
    auto resume_all = []() -> task::Task<void> {
        std::vector<task::JoinHandle<Result<store::Resumed>>> handles;
        for (int value = 1; value <= 50; ++value) {
            handles.push_back(task::spawn(engine_store()->resume("many", std::to_string(value))));
        }
        for (auto& handle : handles) {
            auto joining = handle.join();
            (void)co_await std::move(joining);
        }
    };
    app_.run(resume_all());
    // The waits below need the lease from this claim.
    store::Claim claim = std::get<store::Claim>(*app_.run(engine_store()->claim(id, advance::kLease)));
    std::vector<int> values;
    for (std::uint32_t number = 1; number <= 51; ++number) {
        store::Waited waited = *app_.run(engine_store()->wait(id, claim.lease, "many", number));
        if (const auto* value = std::get_if<store::waited::Value>(&waited)) values.push_back(std::stoi(value->value));
    }
    // Sorted because concurrent resumes get their numbers in no fixed order.
    std::sort(values.begin(), values.end());
    ASSERT_EQ(values.size(), 50u);
    for (int index = 0; index < 50; ++index) EXPECT_EQ(values[index], index + 1);
}

TEST_F(Engine, TakesInboxMessagesInDeliveryOrderAndKeepsOneThatCameAfterATimeOut) {
    auto fake = queue_->fakes().install();
    // Starting through `start` registers the inbox token and dispatches a job, which the installed
    // fake captures.
    Result<Started> started = app_.run(start<Mailbox>(0));
    ASSERT_TRUE(started) << started.error().to_chain_string();
    const RunId id = started->id;
    // Sent before the run reads its inbox: kept, since the run holds its inbox token from the start.
    ASSERT_EQ(app_.run(send(id, "one")), Resumed::delivered);
    // Takes "one" from the inbox, then parks on "brief" with wake_at 30 seconds from the app
    // clock.
    advance::Outcome first = advance(id);
    const auto* brief = std::get_if<advance::outcome::Waiting>(&first);
    ASSERT_NE(brief, nullptr);
    EXPECT_EQ(brief->wake_at, app_.now() + 30s);
    // Moves the app clock past the 30-second timeout of "brief".
    app_.move_by(31s);
    advance::Outcome second = advance(id);  // "brief" times out and "second" waits for the next message
    const auto* waiting = std::get_if<advance::outcome::Waiting>(&second);
    ASSERT_NE(waiting, nullptr);
    // "second" has no timeout, so the run parks without a wake time.
    EXPECT_EQ(waiting->wake_at, std::nullopt);
    ASSERT_EQ(app_.run(send(id, "two")), Resumed::delivered);
    ASSERT_TRUE(std::holds_alternative<advance::outcome::Completed>(advance(id)));
    EXPECT_EQ(load(id).output, R"(["one",null,"two"])");
    std::vector<run::Entry> entries = journal(id);
    ASSERT_EQ(entries.size(), 3u);
    for (const run::Entry& entry : entries) EXPECT_EQ(entry.kind, run::Kind::inbox);
    // The timed-out read of "brief" is journalled without output.
    EXPECT_EQ(entries[1].output, std::nullopt);
    // The run has finished, so its inbox token is no longer registered.
    EXPECT_EQ(app_.run(send(id, "three")), Resumed::unknown_token);
}

// The capture starts before the advance; the step's log line must be the only "tests" event. Its
// innermost span is "step", within "workflow", and the step span carries the step, run id and
// workflow name fields.
TEST_F(Engine, RunsAStepsWorkInsideAStepSpanWithinTheWorkflowSpan) {
    RunId id = create("tests.logged", "0");
    trace::fakes::Capture capture;
    ASSERT_TRUE(std::holds_alternative<advance::outcome::Completed>(advance(id)));
    std::vector<trace::fakes::CapturedEvent> events = capture.events("tests");
    ASSERT_EQ(events.size(), 1u);
    const trace::fakes::CapturedEvent& event = events[0];
    ASSERT_GE(event.spans.size(), 2u) << fmt::format("{}", fmt::join(event.spans, " "));
    EXPECT_EQ(event.spans[event.spans.size() - 2], "workflow");
    EXPECT_EQ(event.spans.back(), "step");
    // Returns the first text-valued field with that name, or "(none)".
    auto text = [](const trace::Fields& fields, std::string_view name) {
        for (const trace::Field& field : fields) {
            const std::string* value = trace::text_of(field.value);
            if (field.name == name && value != nullptr) return *value;
        }
        return std::string("(none)");
    };
    // The fields of the innermost span, the step span.
    const trace::Fields& step = event.span_fields.back();
    EXPECT_EQ(text(step, "step"), "announce");
    EXPECT_EQ(text(step, "workflow.run"), id.to_string());
    EXPECT_EQ(text(step, "workflow.name"), "tests.logged");
}

/// Counts the engine's events per run, through a dispatcher of the application's own.
struct EventCounts {
    // Guards `seen`; listeners and `count` may run on different tasks during the race tests.
    std::mutex mutex;
    std::map<std::string, int> seen;  ///< "completed <run>", "failed <run>", "cancelled <run>"

    /// Listens on a dispatcher of its own, which it puts in `app`'s container.
    explicit EventCounts(const testkit::App& app) {
        // The listeners capture `this`, so the counts must outlive any event the app can still
        // fire.
        auto dispatcher = std::make_shared<event::Dispatcher>();
        dispatcher->listen([this](std::shared_ptr<const events::RunCompleted> event) -> task::Task<void> {
            add("completed " + event->run_id.to_string());
            co_return;
        });
        dispatcher->listen([this](std::shared_ptr<const events::RunFailed> event) -> task::Task<void> {
            add("failed " + event->run_id.to_string());
            co_return;
        });
        dispatcher->listen([this](std::shared_ptr<const events::RunCancelled> event) -> task::Task<void> {
            add("cancelled " + event->run_id.to_string());
            co_return;
        });
        app.insert(dispatcher);
    }
    // Creates a missing key at 0 before incrementing.
    void add(std::string key) {
        std::lock_guard lock(mutex);
        ++seen[std::move(key)];
    }
    // Checks `contains` first, so asking about an unseen key gives 0 and does not insert it.
    int count(const std::string& key) {
        std::lock_guard lock(mutex);
        return seen.contains(key) ? seen[key] : 0;
    }
};

// During the first advance's step, a second `handle` of the same run finds it busy and dispatches
// a wake-up about ten seconds later, yet succeeds. `steps` at 1 shows the second did not run the
// step. The later advance returns Missing, and the completed event fires once.
TEST_F(Engine, TakesARunThatASecondAdvanceFindsBusyAndWakesItTenSecondsLater) {
    auto fake = queue_->fakes().install();
    EventCounts counts(app_);
    RunId id = create("tests.meddled", "0");
    std::optional<Result<>> second;
    int steps = 0;
    // The second advance comes while the first is inside its step, holding the lease.
    g_meddle = [&]() -> task::Task<void> {
        ++steps;
        auto handling = advance::Advance::handle(advance::Advance{id}, nullptr);
        second = co_await std::move(handling);
    };
    ASSERT_TRUE(std::holds_alternative<advance::outcome::Completed>(advance(id)));
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(*second);
    EXPECT_EQ(steps, 1);
    {
        std::lock_guard lock(fake.entry()->mutex);
        ASSERT_EQ(fake.entry()->recording.dispatched.size(), 1u);
        EXPECT_GT(fake.entry()->recording.dispatched[0].delay, 9s);
    }
    // The woken advance finds the run finished and does nothing.
    g_meddle = nullptr;
    EXPECT_TRUE(std::holds_alternative<advance::outcome::Missing>(advance(id)));
    EXPECT_EQ(counts.count("completed " + id.to_string()), 1);
}

// Eight runs of each workflow: 24 runs meet 72 concurrent advances and 16 cancels of the waiters.
// Each run must fire only the event of its own end, exactly once.
TEST_F(Engine, FiresEachEventOnceWhenAdvancesAndCancelsOfARunRace) {
    auto fake = queue_->fakes().install();
    EventCounts counts(app_);
    struct Raced {
        RunId id;
        const char* ends;
    };
    std::vector<Raced> runs;
    for (int index = 0; index < 8; ++index) {
        runs.push_back({create("tests.replayed", "0"), "completed"});
        runs.push_back({create("tests.wandering", "0"), "failed"});
        runs.push_back({create("tests.waiter", fmt::format("\"race-{}\"", index), "database",
                               {fmt::format("race-{}", index)}),
                        "cancelled"});
    }
    // Three advances of each run at once, and two cancels of each waiting one.
    auto race = [&]() -> task::Task<void> {
        std::vector<task::JoinHandle<Result<advance::Outcome>>> advances;
        std::vector<task::JoinHandle<Result<bool>>> cancels;
        for (int round = 0; round < 3; ++round) {
            for (const Raced& run : runs) {
                advances.push_back(task::spawn(advance::advance(run.id, {})));
                // Cancels are spawned only from the second round on, after an advance of that run
                // has been spawned.
                if (round > 0 && std::string_view(run.ends) == "cancelled") {
                    cancels.push_back(task::spawn(advance::cancel(app_.context(), run.id, "enough")));
                }
            }
        }
        for (auto& handle : advances) {
            auto joining = handle.join();
            (void)co_await std::move(joining);
        }
        for (auto& handle : cancels) {
            auto joining = handle.join();
            (void)co_await std::move(joining);
        }
    };
    app_.run(race());
    // The replayed runs sleep into the past once and need one more advance.
    for (const Raced& run : runs) {
        // Replayed parks on its past sleep and completes with this advance.
        if (std::string_view(run.ends) == "completed") (void)advance(run.id);
    }
    for (const Raced& run : runs) {
        SCOPED_TRACE(run.ends);
        const std::string id = run.id.to_string();
        for (const char* kind : {"completed", "failed", "cancelled"}) {
            // Expects 1 for the run's own end and 0 for the other two kinds.
            EXPECT_EQ(counts.count(std::string(kind) + " " + id), std::string_view(kind) == run.ends ? 1 : 0) << kind;
        }
    }
    EXPECT_EQ(g_ships, 8);
}

// A prune during a step must leave the running run alone. The 99 sentinel shows the prune ran; it
// also removes finished runs left by earlier tests, so the next prune counts only the run just
// completed.
TEST_F(Engine, PrunesOnlyFinishedRunsWhileOthersAreCreatedAdvancedAndResumed) {
    auto fake = queue_->fakes().install();
    // A prune in the middle of a running run's step leaves the run to finish.
    RunId working = create("tests.meddled", "0");
    std::uint64_t pruned_meanwhile = 99;
    g_meddle = [&]() -> task::Task<void> {
        auto pruning = engine_store()->prune(far_future());
        pruned_meanwhile = *co_await std::move(pruning);
    };
    ASSERT_TRUE(std::holds_alternative<advance::outcome::Completed>(advance(working)));
    EXPECT_EQ(load(working).output, "1");
    g_meddle = nullptr;
    EXPECT_NE(pruned_meanwhile, 99u);
    ASSERT_EQ(*app_.run(engine_store()->prune(far_future())), 1u);
    // Runs that are created, parked, resumed and completed beside a pruner that never stops.
    constexpr int kRuns = 24;
    std::atomic<bool> lived{false};
    std::atomic<std::uint64_t> pruned{0};
    std::vector<RunId> ids;
    for (int index = 0; index < kRuns; ++index) ids.push_back(str::random::uuid7());
    // Create, park on the wait, resume to a Wake, and advance to completion; each stage fails the
    // test if a prune removed the run early.
    auto life = [&](int index) -> task::Task<void> {
        const std::string token = fmt::format("prune-{}", index);
        store::NewRun run{.id = ids[index], .workflow = "tests.waiter", .input = fmt::format("\"{}\"", token),
                          .context = "{}", .connection = "database", .queue = "default", .tokens = {token},
                          .created_at = Timestamp(1s), .wake_at = Timestamp(1s)};
        auto creating = engine_store()->create(std::move(run));
        EXPECT_TRUE(co_await std::move(creating));
        auto parking = advance::advance(ids[index], {});
        Result<advance::Outcome> parked = co_await std::move(parking);
        EXPECT_TRUE(parked && std::holds_alternative<advance::outcome::Waiting>(*parked)) << index;
        auto resuming = engine_store()->resume(token, std::to_string(index));
        Result<store::Resumed> resumed = co_await std::move(resuming);
        EXPECT_EQ(*resumed, store::Resumed(store::resumed::Wake{ids[index]})) << index;
        auto finishing = advance::advance(ids[index], {});
        Result<advance::Outcome> finished = co_await std::move(finishing);
        EXPECT_TRUE(finished && std::holds_alternative<advance::outcome::Completed>(*finished)) << index;
    };
    // Prunes in a loop with a 50-microsecond pause until every life has ended.
    auto pruner = [&]() -> task::Task<void> {
        while (!lived) {
            auto pruning = engine_store()->prune(far_future());
            pruned += *co_await std::move(pruning);
            auto pausing = task::sleep_for(50us);
            co_await std::move(pausing);
        }
    };
    auto all = [&]() -> task::Task<void> {
        auto pruning = task::spawn(pruner());
        std::vector<task::JoinHandle<void>> lives;
        for (int index = 0; index < kRuns; ++index) lives.push_back(task::spawn(life(index)));
        for (auto& handle : lives) {
            auto joining = handle.join();
            (void)co_await std::move(joining);
        }
        // Set only after every life has joined, so the pruner stops; the final prune below then
        // picks up runs finished after its last pass.
        lived = true;
        auto joining = pruning.join();
        (void)co_await std::move(joining);
        auto last = engine_store()->prune(far_future());
        pruned += *co_await std::move(last);
    };
    app_.run(all());
    EXPECT_EQ(pruned, static_cast<std::uint64_t>(kRuns));
    // After pruning, the run, its journal and its token are gone, and resuming the token reports
    // Unknown.
    for (int index = 0; index < kRuns; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(*app_.run(engine_store()->load(ids[index])), std::nullopt);
        EXPECT_EQ(*app_.run(engine_store()->entries(ids[index])), std::nullopt);
        EXPECT_EQ(*app_.run(engine_store()->waiter(fmt::format("prune-{}", index))), std::nullopt);
        EXPECT_EQ(*app_.run(engine_store()->resume(fmt::format("prune-{}", index), "1")),
                  store::Resumed(store::resumed::Unknown{}));
    }
}

}  // namespace
}  // namespace halvern::workflow
