/*
 * Tests after-commit callbacks for nested transaction scopes. A `Scope` is made per transaction,
 * savepoints are made as children and attached to their parent, and code running under
 * `with_scope` registers work with `after_commit`. `Scope::settle` on the outermost scope hands
 * back the queued `Work`, which the tests then run in order. `Scope::discard` models a rollback.
 * The tests also check which task `transaction_owner` reports for a connection.
 */
#include <halvern/db/callbacks/after_commit.hpp>
#include <halvern/db/callbacks/current.hpp>
#include <halvern/db/callbacks/scope.hpp>

#include <halvern/error/error.hpp>
#include <halvern/foundation/shutdown.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/testkit/run.hpp>

#include "support/context/test_app.hpp"
#include "support/db/work_log.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace halvern::db::callbacks {
namespace {

using fakes::fail;
using fakes::Log;
using fakes::note;

// Registers `name` inside `scope` as code of the transaction would.
Result<> register_in(const std::shared_ptr<Scope>& scope, Log log, std::string name) {
    // `with_scope` makes `scope` current for the registering task, so `after_commit` queues the
    // note there instead of running it.
    return testkit::run(with_scope(scope, after_commit(note(std::move(log), std::move(name)))));
}

// Runs the work in order and returns the first failure, leaving the rest unrun.
task::Task<Result<>> run_each(std::vector<Work> work) {
    for (Work& item : work) {
        auto outcome = co_await std::move(item).run();
        if (!outcome) co_return outcome;
    }
    co_return Result<>{};
}

Result<> run_all(std::vector<Work> work) { return testkit::run(run_each(std::move(work))); }

// The outermost transaction and the shared log its work writes into.
struct Transaction {
    // The first argument is the connection; the tests use connection 1 for the outer transaction.
    std::shared_ptr<Scope> outer = Scope::make(1, 0, nullptr);
    Log log = std::make_shared<std::vector<std::string>>();

    // A savepoint is a child scope of `parent` that must also be attached to it before the parent
    // can settle or discard it with its children.
    std::shared_ptr<Scope> savepoint(const std::shared_ptr<Scope>& parent) {
        auto nested = Scope::make(1, 0, parent);
        Scope::attach(parent, nested);
        return nested;
    }
};

// With no current scope, the work runs at once and its failure comes straight back to the caller.
TEST(AfterCommit, RunsAtOnceOutsideATransaction) {
    auto log = std::make_shared<std::vector<std::string>>();
    EXPECT_TRUE(testkit::run(after_commit(note(log, "now"))));
    EXPECT_EQ(*log, std::vector<std::string>{"now"});
    auto failed = testkit::run(after_commit(fail(log, "later")));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "later failed");
}

// Nothing runs until the outermost scope settles. The expected order is B, A, C, D: B's work comes
// from the released savepoint and runs before the parent's own A. C is queued afterwards, and D
// goes after C.
TEST(AfterCommit, RunsDepthFirstAfterTheOutermostCommit) {
    Transaction tx;
    ASSERT_TRUE(register_in(tx.outer, tx.log, "A"));
    auto savepoint = tx.savepoint(tx.outer);
    ASSERT_TRUE(register_in(savepoint, tx.log, "B"));
    // Releasing a savepoint returns no work to run; its work stays queued in the transaction.
    EXPECT_TRUE(Scope::settle(savepoint).empty());
    ASSERT_TRUE(register_in(tx.outer, tx.log, "C"));
    ASSERT_TRUE(register_in(savepoint, tx.log, "D"));  // released: goes to the parent, behind C
    EXPECT_TRUE(tx.log->empty());

    ASSERT_TRUE(run_all(Scope::settle(tx.outer)));
    EXPECT_EQ(*tx.log, (std::vector<std::string>{"B", "A", "C", "D"}));
    // Settling a second time yields nothing, so no work runs twice.
    EXPECT_TRUE(Scope::settle(tx.outer).empty());
}

// Rolling back the savepoint drops its own work and that of the savepoint nested in it, but the
// outer work still runs.
TEST(AfterCommit, RolledBackSavepointDropsOnlyItsOwnWork) {
    Transaction tx;
    ASSERT_TRUE(register_in(tx.outer, tx.log, "outer"));
    auto savepoint = tx.savepoint(tx.outer);
    auto inner = tx.savepoint(savepoint);
    ASSERT_TRUE(register_in(savepoint, tx.log, "savepoint"));
    ASSERT_TRUE(register_in(inner, tx.log, "inner"));
    Scope::discard(savepoint);

    // A discarded scope refuses new work with an error instead of dropping it silently.
    auto refused = register_in(savepoint, tx.log, "late");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "can't register after-commit work in a rolled-back transaction context");
    ASSERT_TRUE(run_all(Scope::settle(tx.outer)));
    EXPECT_EQ(*tx.log, std::vector<std::string>{"outer"});
}

// A savepoint that was never released commits with its parent, so its work must not be lost.
TEST(AfterCommit, OpenSavepointRunsWithItsCommittingParent) {
    Transaction tx;
    auto savepoint = tx.savepoint(tx.outer);
    ASSERT_TRUE(register_in(savepoint, tx.log, "event"));
    ASSERT_TRUE(run_all(Scope::settle(tx.outer)));
    EXPECT_EQ(*tx.log, std::vector<std::string>{"event"});
    // Settling the parent also finishes the open child.
    EXPECT_EQ(savepoint->state(), ScopeState::finished);
}

// Work registered through the outer scope lands in its open savepoint, so rolling back that
// savepoint drops it.
TEST(AfterCommit, DirectSavepointIsTheInnermostScope) {
    Transaction tx;
    auto savepoint = tx.savepoint(tx.outer);
    // Code of the outer run registers into the savepoint it began directly.
    ASSERT_TRUE(register_in(tx.outer, tx.log, "in savepoint"));
    Scope::discard(savepoint);
    ASSERT_TRUE(run_all(Scope::settle(tx.outer)));
    EXPECT_TRUE(tx.log->empty());
}

// The expected results are: inside the scoped run, connection 1 belongs to the current task. A
// spawned task sees connection 1 as owned by another task and connection 2 as having no owner. A
// nested scope on connection 2 still leaves connection 1 with the current task.
TEST(TransactionOwner, TellsTheOwningTaskFromOthers) {
    auto a = Scope::make(1, 0, nullptr);
    auto body = [&]() -> task::Task<std::vector<TransactionOwner>> {
        std::vector<TransactionOwner> seen;
        seen.push_back(transaction_owner(1).owner);
        auto other = []() -> task::Task<std::pair<TransactionOwner, TransactionOwner>> {
            co_return std::pair{transaction_owner(1).owner, transaction_owner(2).owner};
        };
        auto spawned = co_await task::spawn(other()).join();
        seen.push_back(std::get<0>(spawned).first);
        seen.push_back(std::get<0>(spawned).second);
        // A transaction on connection 2 inside the one on connection 1 still finds connection 1.
        auto b = Scope::make(2, 0, nullptr);
        auto nested = []() -> task::Task<TransactionOwner> { co_return transaction_owner(1).owner; };
        seen.push_back(co_await with_scope(b, nested()));
        co_return seen;
    };
    // The owner is the task that makes the scoped run.
    auto in_task = [&]() -> task::Task<std::vector<TransactionOwner>> { co_return co_await with_scope(a, body()); };
    auto seen = testkit::run(in_task());
    EXPECT_EQ(seen, (std::vector<TransactionOwner>{TransactionOwner::current_task, TransactionOwner::other_task,
                                                   TransactionOwner::none, TransactionOwner::current_task}));
    // Once the scoped run has ended, the scope reports no active users.
    EXPECT_EQ(a->active(), 0u);
}

}  // namespace
}  // namespace halvern::db::callbacks
