/*
 * Tests how a dispatched job reaches the queue. The `send` helpers turn a pending dispatch into a
 * task that the `QueueApp` fixture runs. Each test then checks the stored `jobs` rows, the fake
 * run log or the returned error. The fixture freezes the clock at `kNow`, so the stored times and
 * the `dispatched_at` field are predictable. The tests cover the versioned payload, after-commit
 * dispatch inside transactions, the sync and discard connections, an undefined connection, an
 * installed fake and a broadcast queued as its delivery job.
 */
#include "support/jobs.hpp"
#include "support/queue_app.hpp"

#include <halvern/broadcast/delivery.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/context.hpp>
#include <halvern/context/values.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/queue/broadcast_queue.hpp>
#include <halvern/queue/declare.hpp>
#include <halvern/queue/dispatch.hpp>
#include <halvern/queue/payload.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace halvern::queue {
namespace {

using namespace std::chrono_literals;
using fakes::QueueApp;
using fakes::Scripted;
using dispatch::PendingDispatch;
using dispatch::dispatch;

using fakes::kNow;

// Moves the pending dispatch out into its send task and awaits it. This gives the fixture's `run`
// one coroutine that yields either the new job's ID or the error.
task::Task<Result<job::JobId>> send(PendingDispatch<Scripted> pending) {
    auto sending = std::move(pending).send();
    co_return co_await std::move(sending);
}

// Dispatches with the context values a request would carry.
task::Task<Result<job::JobId>> send_with_values(PendingDispatch<Scripted> pending) {
    // The values restored on the current context before sending are what the payload captures. As
    // the first test's expected JSON shows, the first object lands under `context` and the second
    // under `hidden_context`.
    context::Context::expect_current("the test").restore_values(
        context::values::Values(json::Object{{"locale", "de"}}, json::Object{{"tenant", 7}}));
    auto sending = std::move(pending).send();
    co_return co_await std::move(sending);
}

// The constructor freezes the app clock at `kNow` before any test body runs, so every dispatch
// sees the same current time.
class Dispatch : public ::testing::Test {
protected:
    Dispatch() { app.freeze(kNow); }
    QueueApp app;
};

TEST_F(Dispatch, StoresOneRowWithTheVersionedPayload) {
    // With the clock frozen, the 90 s delay puts `available_at` one minute thirty seconds after
    // `created_at`. Attempts start at 0, and with no queue named the job goes to `default`.
    auto id = app.run(send_with_values(dispatch(Scripted{"", "ok", "a"}).display_name("Scripted job").delay(90s)));
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_EQ(app.sql("SELECT queue || ' ' || attempts || ' ' || available_at || ' ' || created_at FROM jobs"),
              (std::vector<std::string>{"default 0 2026-12-17T06:01:30+00:00 2026-12-17T06:00:00+00:00"}));
    // Reading the stored text back and encoding it again must match both the expected key order
    // and the stored bytes, so the payload round-trips without change.
    auto stored = payload::Payload::read(app.sql("SELECT payload FROM jobs").front());
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored->encode(),
              fmt::format(R"({{"version":1,"id":"{}","job":"tests.scripted.v1","display_name":"Scripted job",)"
                          R"("data":{{"request":"","answer":"ok","note":"a"}},"context":{{"locale":"de"}},)"
                          R"("hidden_context":{{"tenant":7}},"dispatched_at":{}}})",
                          id->to_string(), kNow));
    EXPECT_EQ(app.sql("SELECT payload FROM jobs").front(), *stored->encode());
    // A second dispatch of identical data still gets a fresh ID.
    auto other = app.run(send(dispatch(Scripted{"", "ok", "a"})));
    EXPECT_NE(other->to_string(), id->to_string());
}

TEST_F(Dispatch, InATransactionWaitsForTheCommit) {
    // Inside an open transaction the send succeeds and returns an ID. The row appears only when
    // the commit runs the after-commit work.
    auto committed = fakes::open_transaction();
    auto id = app.run_in(committed, send(dispatch(Scripted{"", "ok", "later"})));
    ASSERT_TRUE(id);
    EXPECT_EQ(app.count("jobs"), 0);
    ASSERT_TRUE(app.commit(committed));
    EXPECT_EQ(app.count("jobs"), 1);

    auto rolled_back = fakes::open_transaction();
    ASSERT_TRUE(app.run_in(rolled_back, send(dispatch(Scripted{"", "ok", "never"}))));
    // Discarding the transaction's scope drops the queued insert, so the count stays at one. Later
    // sends in that context are refused with an error instead of being registered.
    db::callbacks::Scope::discard(rolled_back);
    EXPECT_EQ(app.count("jobs"), 1);
    auto refused = app.run_in(rolled_back, send(dispatch(Scripted{"", "ok", "never"})));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "can't register after-commit work in a rolled-back transaction context");
}

TEST_F(Dispatch, OnSyncRunsInTheDispatchingTaskAndOnDiscardKeepsNothing) {
    // Clears the run log left by earlier tests, so the comparisons below see only this test's
    // entries.
    fakes::take_runs();
    // The sync connection runs the job inside the dispatching task, and the one-hour delay has no
    // effect on that.
    ASSERT_TRUE(app.run(send(dispatch(Scripted{"", "ok", "inline"}).connection("sync").delay(1h))));
    EXPECT_EQ(fakes::take_runs(), (std::vector<std::string>{"ran:inline"}));
    // A sync failure is returned to the dispatcher and also runs the job's failed hook, which is
    // why the log gains a second entry.
    auto failed = app.run(send(dispatch(Scripted{"", "error", "inline"}).connection("sync")));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "handler failure");
    EXPECT_EQ(fakes::take_runs(), (std::vector<std::string>{"ran:inline", "failed:inline:handler failure"}));
    // The discard connection reports success but neither runs nor stores the job.
    ASSERT_TRUE(app.run(send(dispatch(Scripted{"", "ok", "dropped"}).connection("discard"))));
    EXPECT_TRUE(fakes::take_runs().empty());
    EXPECT_EQ(app.count("jobs"), 0);
}

TEST_F(Dispatch, AnUndefinedConnectionFailsBeforeAnythingIsStored) {
    // The undefined connection is refused even though a queue is named, and nothing is written.
    auto refused = app.run(send(dispatch(Scripted{"", "ok", ""}).connection("nope").queue("mail")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "queue connection `nope` isn't defined");
    EXPECT_EQ(app.count("jobs"), 0);
}

TEST_F(Dispatch, AnInstalledFakeTakesTheJobsItIntercepts) {
    // While the installed fake is held, intercepted dispatches are recorded in its entry instead
    // of stored. The recording is read under the entry's mutex.
    auto installed = app.manager->fakes().install();
    // The absolute instant `kNow + 5` s is recorded as a relative delay of 5 s against the frozen
    // clock. The unnamed connection resolves to `database`.
    auto id = app.run(send(dispatch(Scripted{"", "ok", "faked"}).queue("mail").delay(clock::Instant(std::chrono::seconds(kNow + 5)))));
    ASSERT_TRUE(id);
    EXPECT_EQ(app.count("jobs"), 0);
    {
        std::lock_guard lock(installed.entry()->mutex);
        const auto& dispatched = installed.entry()->recording.dispatched;
        ASSERT_EQ(dispatched.size(), 1u);
        EXPECT_EQ(dispatched[0].payload.id, *id);
        EXPECT_EQ(dispatched[0].connection, "database");
        EXPECT_EQ(dispatched[0].queue, "mail");
        EXPECT_EQ(dispatched[0].delay, std::chrono::seconds(5));
        // Adding the job name to `let_through` makes the fake pass later dispatches of that job to
        // the real connection, so the next send stores a row.
        installed.entry()->recording.let_through.insert("tests.scripted.v1");
    }
    ASSERT_TRUE(app.run(send(dispatch(Scripted{"", "ok", "through"}))));
    EXPECT_EQ(app.count("jobs"), 1);
}

// Resolves the default connection and queue through the broadcast adapter, then pushes a delivery
// for the `log` broadcast connection under the given event name. A resolution error is returned
// before anything is pushed.
task::Task<Result<>> broadcast_push(std::shared_ptr<QueueManager> manager) {
    broadcast_queue::ManagerQueue queue(std::move(manager));
    auto destination = queue.destination(std::nullopt, std::nullopt);
    if (!destination) co_return std::unexpected(std::move(destination).error());
    broadcast::Delivery delivery;
    delivery.connection = "log";
    auto pushing = queue.push(std::move(delivery), "App\\Events\\PostPublished", std::move(*destination));
    co_return co_await std::move(pushing);
}

TEST_F(Dispatch, ABroadcastIsQueuedAsItsDeliveryJob) {
    ASSERT_TRUE(app.run(broadcast_push(app.manager)));
    auto stored = payload::Payload::read(app.sql("SELECT payload FROM jobs").front());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->job, "halvern.broadcast.deliver.v1");
    EXPECT_EQ(stored->display_name, std::optional<std::string>("App\\Events\\PostPublished"));
    // The registry entry for the delivery job must decode into `halvern::broadcast::Delivery` and
    // carry three tries with a 1 s then 5 s backoff.
    auto entry = job::find_registered("halvern.broadcast.deliver.v1");
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)->type_name(), "halvern::broadcast::Delivery");
    EXPECT_EQ((*entry)->options(), job::JobOptions::make().tries(3).backoff({1s, 5s}));
}

}  // namespace
}  // namespace halvern::queue
