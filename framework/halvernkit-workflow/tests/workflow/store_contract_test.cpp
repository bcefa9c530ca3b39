/*
 * Runs one set of store-contract cases against four stores: the memory store, a lazy store whose
 * driver builds a memory store, and SQLite at whole-second and at microsecond precision. The
 * fixture builds its store from the parameter's factory, passing it a stepped clock, the test
 * application and scratch space. Its helpers run each store call on the application and throw on
 * an error result, so a failed call ends the case. Time moves only through `step`, which keeps
 * both clocks together. Two further tests check the memory store's lease numbering and the lazy
 * store's retry after a failed build.
 */
#include <halvern/testkit/app.hpp>
#include <halvern/workflow/drivers.hpp>
#include <halvern/workflow/store/lazy.hpp>
#include <halvern/workflow/store/memory.hpp>

#include "support/sqlite_runs.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The store contract, written once against `Store` and run on every store the package has.
namespace halvern::workflow::store {
namespace {

using namespace std::chrono_literals;

// Seconds after the epoch; `wall(100)` is 100 s past it.
Timestamp wall(std::int64_t seconds) { return Timestamp(std::chrono::seconds(seconds)); }

/// A monotonic clock the test steps.
struct SteppedClock {
    // Shared, so that every closure from `now()` sees later steps; a copied clock shares the same
    // count.
    std::shared_ptr<std::atomic<std::int64_t>> offset = std::make_shared<std::atomic<std::int64_t>>(0);
    memory::MonotonicNow now() const {
        // The closure holds its own copy of the pointer. It reads 1000 s plus the offset, so after
        // `step(60s)` it reads 1060 s.
        return [offset = offset] {
            return std::chrono::steady_clock::time_point(std::chrono::seconds(1000 + offset->load()));
        };
    }
    void step(std::chrono::seconds by) const { *offset += by.count(); }
};

/// Where a store's test keeps its data, for the stores that need a place.
struct Scratch {
    // Only the SQLite factories fill this; the fixture holds the database for the whole case.
    std::optional<testing::SqliteRuns> database;
};

struct StoreKind {
    const char* name;
    // Called once per case from the fixture's constructor; factories that don't need the app or
    // scratch ignore them.
    std::function<std::shared_ptr<Store>(const SteppedClock&, const testkit::App&, Scratch&)> make;
};

class StoreContract : public ::testing::TestWithParam<StoreKind> {
protected:
    // Relies on declaration order: `app_`, `clock_` and `scratch_` are declared above `store_`, so
    // they are built before the factory reads them.
    StoreContract() : store_(GetParam().make(clock_, app_, scratch_)) {}

    /// Moves time on for the leases: the memory stores' clock and the application's, which the
    /// database store reads.
    void step(std::chrono::seconds by) {
        clock_.step(by);
        // The SQLite stores read the application's clock, and the memory stores read `clock_`.
        // Stepping only one of them would leave some stores' leases unexpired.
        app_.move_by(by);
    }

    template <class T>
    T value(task::Task<Result<T>> call) {
        // Runs the task to completion on the application, then turns an error into an exception
        // that carries the error's text.
        Result<T> result = app_.run(std::move(call));
        if (!result) throw std::runtime_error(result.error().to_string());
        return std::move(*result);
    }

    NewRun new_run(std::vector<std::string> tokens = {}, std::optional<std::string> key = std::nullopt,
                   bool purge = false) {
        // `created_at` and `wake_at` are both `wall(100)`, so a fresh run is already due at any
        // later time, such as `overdue(wall(500))`.
        return NewRun{.id = next_id(), .workflow = "orders", .input = "{\"n\":1}", .context = "{\"x\":1}",
                      .connection = "database", .queue = "default", .tokens = std::move(tokens),
                      .unique_key = std::move(key), .created_at = wall(100), .wake_at = wall(100),
                      .purge_data = purge};
    }
    RunId created(NewRun run) {
        Created answer = value(store_->create(std::move(run)));
        // `std::get` throws if the store answered `Existing` or `TokenTaken`, so use this only
        // where a new run is expected.
        return std::get<New>(answer).id;
    }
    /// IDs a millisecond apart, so that ID order is creation order (`uuid7` alone orders runs
    /// made in the same millisecond at random).
    RunId next_id() {
        const std::array<std::uint8_t, 10> random{};
        // The random part is fixed and `made_` is incremented first, so the first ID encodes the
        // base plus 1 ms, the next the base plus 2 ms, and so on.
        return str::random::uuid7_from(1'797'487'200'000 + ++made_, random);
    }
    // Claims for 60 s; throws if the run is `Busy` or `Missing`.
    std::string lease_of(RunId id) { return std::get<Claim>(value(store_->claim(id, 60s))).lease; }
    run::Entry entry(run::Kind kind, std::string name, run::EntryStatus status, std::int64_t started) {
        return run::Entry{.kind = kind, .name = std::move(name), .status = status, .started_at = wall(started)};
    }

    testkit::App app_;
    SteppedClock clock_;
    Scratch scratch_;
    std::shared_ptr<Store> store_;
    // Counts the IDs made in this case, feeding `next_id`.
    std::uint64_t made_ = 0;
};

TEST_P(StoreContract, ClaimsOneHolderAtATimeAndHandsOverOnceTheLeaseExpires) {
    RunId id = created(new_run());
    std::string first = lease_of(id);
    EXPECT_TRUE(std::holds_alternative<Busy>(value(store_->claim(id, 60s))));
    // At 59 s into a 60 s lease the first holder still has it.
    step(59s);
    EXPECT_TRUE(std::holds_alternative<Busy>(value(store_->claim(id, 60s))));
    step(1s);  // leased_until is now: expired
    std::string second = lease_of(id);
    EXPECT_NE(first, second);
    // Once another claim has taken over, the first lease is refused for both recording and
    // releasing.
    EXPECT_FALSE(value(store_->record(id, first, entry(run::Kind::step, "a", run::EntryStatus::pending, 1))));
    EXPECT_FALSE(value(store_->release(id, first, Completed{"1"}, wall(200))));
    EXPECT_TRUE(value(store_->record(id, second, entry(run::Kind::step, "a", run::EntryStatus::pending, 1))));
    EXPECT_TRUE(std::holds_alternative<Missing>(value(store_->claim(str::random::uuid7(), 60s))));
    EXPECT_TRUE(value(store_->release(id, second, Completed{"1"}, wall(200))));
    // A released run that has completed can no longer be claimed, just as an ID that was never
    // created can't.
    EXPECT_TRUE(std::holds_alternative<Missing>(value(store_->claim(id, 60s))));
}

TEST_P(StoreContract, ExtendsAnExpiredLeaseWhileItsTokenIsCurrent) {
    RunId id = created(new_run());
    std::string lease = lease_of(id);
    step(120s);
    // Extending needs only that the token is still the current lease, even 60 s after that lease
    // ran out, because nobody claimed in between.
    EXPECT_TRUE(value(store_->extend_lease(id, lease, 60s)));
    EXPECT_TRUE(std::holds_alternative<Busy>(value(store_->claim(id, 60s))));
    EXPECT_FALSE(value(store_->extend_lease(id, "other", 60s)));
}

TEST_P(StoreContract, RecordsInPlaceKeepingTheFirstStartAndTellsKindsApart) {
    RunId id = created(new_run());
    std::string lease = lease_of(id);
    ASSERT_TRUE(value(store_->record(id, lease, entry(run::Kind::step, "a", run::EntryStatus::pending, 10))));
    // Same name as the step, but a different kind, so the store keeps it as a second entry rather
    // than replacing the step.
    ASSERT_TRUE(value(store_->record(id, lease, entry(run::Kind::sleep, "a", run::EntryStatus::pending, 11))));
    run::Entry done = entry(run::Kind::step, "a", run::EntryStatus::completed, 20);
    done.output = "5";
    // Replaces the step entry in place: it stays first and keeps `started_at` 10, not 20.
    ASSERT_TRUE(value(store_->record(id, lease, done)));
    std::vector<run::Entry> journal = *value(store_->entries(id));
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].kind, run::Kind::step);
    EXPECT_EQ(journal[0].status, run::EntryStatus::completed);
    EXPECT_EQ(journal[0].output, "5");
    EXPECT_EQ(journal[0].started_at, wall(10));
    EXPECT_EQ(journal[1].kind, run::Kind::sleep);
}

TEST_P(StoreContract, KeepsValuesResumedBeforeTheWaitAndNumbersThem) {
    RunId id = created(new_run({"tok"}));
    // A value that arrives before anyone waits is stored for the run, and no waiter is registered.
    EXPECT_EQ(value(store_->resume("tok", "\"first\"")), Resumed(resumed::Stored{id}));
    EXPECT_EQ(value(store_->waiter("tok")), std::nullopt);
    std::string lease = lease_of(id);
    // Wait number 1 collects the stored value; wait number 2 finds nothing and registers the run
    // as the token's waiter.
    EXPECT_EQ(value(store_->wait(id, lease, "tok", 1)), Waited(waited::Value{"\"first\""}));
    EXPECT_EQ(value(store_->wait(id, lease, "tok", 2)), Waited(waited::Waiting{}));
    EXPECT_EQ(value(store_->waiter("tok")), std::optional<RunId>(id));
    EXPECT_EQ(value(store_->resume("tok", "\"second\"")), Resumed(resumed::Wake{id}));
    EXPECT_EQ(value(store_->resume("nobody", "1")), Resumed(resumed::Unknown{}));
    // A lease that isn't current loses the wait, whatever the token.
    EXPECT_EQ(value(store_->wait(id, "stale", "tok", 3)), Waited(waited::LeaseLost{}));
    EXPECT_TRUE(value(store_->unwait(id, lease, "tok")));
    EXPECT_EQ(value(store_->waiter("tok")), std::nullopt);
}

TEST_P(StoreContract, RefusesATokenOrAKeyAnotherRunHolds) {
    RunId holder = created(new_run({"shared"}, "key-1"));
    // A taken unique key answers with the holder rather than making a new run.
    EXPECT_EQ(value(store_->create(new_run({}, "key-1"))), Created(Existing{holder}));
    NewRun other = new_run({"shared"});
    // A taken token refuses the whole creation: afterwards the new run's ID loads as nothing.
    EXPECT_EQ(value(store_->create(other)), Created(TokenTaken{"shared", holder}));
    EXPECT_EQ(value(store_->load(other.id)), std::nullopt);
    RunId second = created(new_run({"mine"}));
    std::string lease = lease_of(second);
    // A run may not wait on a token that another run holds, even one it didn't declare.
    EXPECT_EQ(value(store_->wait(second, lease, "shared", 1)), Waited(waited::TokenTaken{holder}));
}

TEST_P(StoreContract, FinishingReleasesKeysAndTokensAndAFailedRunRetriesFromItsFailedStep) {
    RunId id = created(new_run({"tok"}, "key-2"));
    ASSERT_EQ(value(store_->resume("tok", "7")), Resumed(resumed::Stored{id}));
    std::string lease = lease_of(id);
    run::Entry ok = entry(run::Kind::step, "one", run::EntryStatus::completed, 1);
    run::Entry broken = entry(run::Kind::step, "two", run::EntryStatus::failed, 2);
    ASSERT_TRUE(value(store_->record(id, lease, ok)));
    ASSERT_TRUE(value(store_->record(id, lease, broken)));
    ASSERT_TRUE(value(store_->release(id, lease, Failed{"boom"}, wall(300))));
    // Finishing, here as failed, frees the run's token and unique key: the token becomes unknown
    // and the key can start a new run.
    EXPECT_EQ(value(store_->resume("tok", "8")), Resumed(resumed::Unknown{}));
    EXPECT_TRUE(std::holds_alternative<New>(value(store_->create(new_run({}, "key-2")))));
    StoredRun failed = *value(store_->load(id));
    EXPECT_EQ(failed.status, Status::failed);
    EXPECT_EQ(failed.error, "boom");
    EXPECT_EQ(failed.finished_at, wall(300));
    // Retry drops the failed entry and keeps the completed one, returns the run to pending, clears
    // the error and sets `wake_at` to the retry time.
    ASSERT_TRUE(value(store_->retry(id, wall(400))));
    StoredRun retried = *value(store_->load(id));
    EXPECT_EQ(retried.status, Status::pending);
    EXPECT_EQ(retried.error, std::nullopt);
    EXPECT_EQ(retried.wake_at, wall(400));
    std::vector<run::Entry> journal = *value(store_->entries(id));
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].name, "one");
    // The value delivered before the failure is kept for the retried run.
    std::string again = lease_of(id);
    EXPECT_EQ(value(store_->wait(id, again, "tok", 1)), Waited(waited::Value{"7"}));
    // The run is now pending, not failed, so a second retry is refused.
    EXPECT_FALSE(value(store_->retry(id, wall(500))));
}

TEST_P(StoreContract, PurgesAFinishedRunsDataButKeepsACancellationsReason) {
    // Third argument `true` sets `purge_data`.
    RunId id = created(new_run({}, std::nullopt, true));
    std::string lease = lease_of(id);
    run::Entry done = entry(run::Kind::step, "s", run::EntryStatus::completed, 1);
    done.output = "42";
    ASSERT_TRUE(value(store_->record(id, lease, done)));
    // Cancelling works while the run's lease is still held.
    ASSERT_TRUE(value(store_->cancel(id, "no longer wanted", wall(50))));
    StoredRun run = *value(store_->load(id));
    EXPECT_EQ(run.status, Status::cancelled);
    // Purging replaces the input with `null` and the context with `{}`, and drops the run's and
    // entries' outputs. The cancellation reason stays in `error`.
    EXPECT_EQ(run.input, "null");
    EXPECT_EQ(run.context, "{}");
    EXPECT_EQ(run.output, std::nullopt);
    EXPECT_EQ(run.error, "no longer wanted");
    EXPECT_EQ((*value(store_->entries(id)))[0].output, std::nullopt);
    // A cancelled run can't be cancelled again or retried.
    EXPECT_FALSE(value(store_->cancel(id, "again", wall(60))));
    EXPECT_FALSE(value(store_->retry(id, wall(60))));
}

TEST_P(StoreContract, ListsNewestFirstWithinItsLimitAndFilters) {
    std::vector<RunId> ids;
    for (int index = 0; index < 5; ++index) {
        NewRun run = new_run();
        // Indices 0, 2 and 4 are "even", so three runs match that tenant.
        run.attributes = {{"tenant", index % 2 == 0 ? "even" : "odd"}};
        ids.push_back(created(std::move(run)));
    }
    std::vector<StoredRun> two = value(store_->list(Filter{.limit = 2}));
    ASSERT_EQ(two.size(), 2u);
    // Newest first goes by ID, and `next_id` spaces IDs 1 ms apart, so the last run made heads the
    // list.
    EXPECT_EQ(two[0].id, ids[4]);
    EXPECT_EQ(two[1].id, ids[3]);
    std::vector<StoredRun> even = value(store_->list(Filter{.attributes = {{"tenant", "even"}}, .limit = 10}));
    EXPECT_EQ(even.size(), 3u);
    EXPECT_TRUE(value(store_->list(Filter{.status = Status::waiting, .limit = 10})).empty());
    EXPECT_TRUE(value(store_->list(Filter{.workflow = "other", .limit = 10})).empty());
}

TEST_P(StoreContract, FindsOverdueRunsAndPrunesOnlyRunsFinishedBeforeTheCutoff) {
    RunId due = created(new_run());
    NewRun later = new_run();
    // Due at 1000 s, after the 500 s cutoff below, so it is not overdue.
    later.wake_at = wall(1000);
    created(std::move(later));
    RunId waiting = created(new_run({"w"}));
    std::string lease = lease_of(waiting);
    ASSERT_EQ(value(store_->wait(waiting, lease, "w", 1)), Waited(waited::Waiting{}));
    // Released as waiting with no wake time: not overdue until a delivery wakes it.
    ASSERT_TRUE(value(store_->release(waiting, lease, Waiting{std::nullopt}, wall(150))));
    RunId done = created(new_run());
    std::string done_lease = lease_of(done);
    ASSERT_TRUE(value(store_->release(done, done_lease, Completed{"1"}, wall(200))));

    auto ids = [](const std::vector<StoredRun>& runs) {
        std::vector<RunId> out;
        for (const StoredRun& run : runs) out.push_back(run.id);
        return out;
    };
    EXPECT_EQ(ids(value(store_->overdue(wall(500)))), std::vector<RunId>{due});
    ASSERT_EQ(value(store_->resume("w", "1")), Resumed(resumed::Wake{waiting}));
    // Once woken by the delivery, the waiting run is overdue too, listed after `due` in creation
    // order.
    EXPECT_EQ(ids(value(store_->overdue(wall(500)))), (std::vector<RunId>{due, waiting}));

    // `done` finished at exactly 200, and the cutoff is strict, so nothing is pruned until the
    // cutoff is 201. Unfinished runs such as `due` are never pruned.
    EXPECT_EQ(value(store_->prune(wall(200))), 0u);
    EXPECT_EQ(value(store_->prune(wall(201))), 1u);
    EXPECT_EQ(value(store_->load(done)), std::nullopt);
    EXPECT_TRUE(value(store_->load(due)).has_value());
}

std::shared_ptr<Store> make_memory(const SteppedClock& clock, const testkit::App&, Scratch&) {
    return std::make_shared<memory::MemoryStore>(clock.now());
}

std::shared_ptr<Store> make_lazy(const SteppedClock& clock, const testkit::App& app, Scratch&) {
    auto driver = std::make_shared<const drivers::Driver>(
        [now = clock.now()](container::services::Builder, drivers::StoreRequest) -> task::Task<Result<std::shared_ptr<Store>>> {
            co_return std::make_shared<memory::MemoryStore>(now);
        });
    return std::make_shared<lazy::LazyStore>("custom", config::workflow::WorkflowCustomStore{"custom"}, driver,
                                             app.services().handle());
}

// SQLite keeping whole seconds and microseconds (the most the database layer keeps): the lease and
// due times compare as text there.
template <std::uint8_t Precision>
std::shared_ptr<Store> make_database(const SteppedClock&, const testkit::App&, Scratch& scratch) {
    // The template argument is the number of fractional-second digits kept: 0 or 6.
    scratch.database.emplace(Precision);
    return scratch.database->store();
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreContract,
                         ::testing::Values(StoreKind{"memory", &make_memory}, StoreKind{"lazy", &make_lazy},
                                           StoreKind{"sqlite_seconds", &make_database<0>},
                                           StoreKind{"sqlite_microseconds", &make_database<6>}),
                         [](const ::testing::TestParamInfo<StoreKind>& info) { return std::string(info.param.name); });

TEST(MemoryStore, NumbersLeasesByClaims) {
    testkit::App app;
    SteppedClock clock;
    memory::MemoryStore store(clock.now());
    RunId id = str::random::uuid7();
    ASSERT_TRUE(app.run(store.create(NewRun{.id = id, .workflow = "w", .input = "null", .context = "{}"})));
    auto claim = [&] { return *app.run(store.claim(id, 60s)); };
    // Here leases are the claim count as text: the first claim gets "1", and the claim after
    // expiry gets "2".
    EXPECT_EQ(std::get<Claim>(claim()).lease, "1");
    EXPECT_TRUE(std::holds_alternative<Busy>(claim()));
    // Only the memory clock needs stepping here; the application's clock isn't read by this store.
    clock.step(60s);
    EXPECT_EQ(std::get<Claim>(claim()).lease, "2");
}

TEST(LazyStore, FailsEachOperationWithTheDriversLabelledErrorAndBuildsAgainLater) {
    testkit::App app;
    auto fails = std::make_shared<std::atomic<bool>>(true);
    auto driver = std::make_shared<const drivers::Driver>(
        [fails](container::services::Builder, drivers::StoreRequest request) -> task::Task<Result<std::shared_ptr<Store>>> {
            // The request names the store, "remote", not the configured bucket.
            if (*fails) co_return std::unexpected(error::Error::msg("no bucket for " + request.name));
            co_return std::make_shared<memory::MemoryStore>();
        });
    lazy::LazyStore store("remote", config::workflow::WorkflowCustomStore{"bucket"}, driver, app.services().handle());
    Result<std::optional<StoredRun>> loaded = app.run(store.load(str::random::uuid7()));
    ASSERT_FALSE(loaded);
    // The driver's message is chained under a label that names the store.
    EXPECT_EQ(loaded.error().to_chain_string(), "failed to create workflow store `remote`: no bucket for remote");
    *fails = false;
    loaded = app.run(store.load(str::random::uuid7()));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, std::nullopt);
}

}  // namespace
}  // namespace halvern::workflow::store
