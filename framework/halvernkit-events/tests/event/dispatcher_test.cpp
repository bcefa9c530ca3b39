/*
 * Tests the event dispatcher. Listeners are registered by package with `HALVERN_LISTENER_IN` and
 * found with `discover`. They run in name order, and a dispatch stops at the first listener error.
 * Inside a transaction scope, listeners wait for the commit unless the listener or the event type
 * is immediate. Listeners append to a shared log through `hear`, which the tests drain with
 * `take_heard` before dispatching and after each check.
 */
#include <halvern/db/callbacks/current.hpp>
#include <halvern/event/dispatch.hpp>
#include <halvern/event/dispatcher.hpp>
#include <halvern/panic.hpp>
#include <halvern/testkit/run.hpp>

#include "support/event_app.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dispatch_test {

struct Ordered {
    int id = 0;
};
struct Quiet {};
struct Urgent {};

// What the listeners saw, in order.
std::vector<std::string>& heard() {
    // A function-local static, so the log exists on first use. Both `hear` and `take_heard` lock
    // `heard_mutex` before touching it.
    static std::vector<std::string> log;
    return log;
}
std::mutex heard_mutex;
void hear(std::string what) {
    std::lock_guard lock(heard_mutex);
    heard().push_back(std::move(what));
}

// Declared out of name order: discovery sorts them.
halvern::task::Task<halvern::Result<>> zulu(std::shared_ptr<const Ordered> event) {
    hear("zulu " + std::to_string(event->id));
    co_return halvern::Result<>{};
}
halvern::task::Task<halvern::Result<>> alpha(std::shared_ptr<const Ordered> event) {
    hear("alpha " + std::to_string(event->id));
    // Id 13 makes `alpha` fail; `zulu` sorts after it and is never reached.
    if (event->id == 13) co_return std::unexpected(halvern::error::Error::msg("alpha refused 13"));
    co_return halvern::Result<>{};
}
halvern::task::Task<void> on_urgent(std::shared_ptr<const Urgent>) {
    hear("urgent");
    co_return;
}

}  // namespace dispatch_test

// All three are registered under the package "events-test". Declaring `Urgent` immediate makes
// every one of its listeners run at once.
HALVERN_LISTENER_IN("events-test", dispatch_test::zulu)
HALVERN_LISTENER_IN("events-test", dispatch_test::alpha)
HALVERN_LISTENER_IN("events-test", dispatch_test::on_urgent)
HALVERN_IMMEDIATE_EVENT(dispatch_test::Urgent)

namespace halvern::event {
namespace {

using dispatch_test::hear;
using dispatch_test::heard;
using dispatch_test::Ordered;
using dispatch_test::Quiet;
using dispatch_test::Urgent;
using fakes::event_app;
using fakes::run_in;
using fakes::commit;
using fakes::open_transaction;

// The exchange returns the log and leaves it empty. Tests call this first to drop entries left by
// earlier tests.
std::vector<std::string> take_heard() {
    std::lock_guard lock(dispatch_test::heard_mutex);
    return std::exchange(heard(), {});
}

Dispatcher discovered() {
    Dispatcher dispatcher;
    dispatcher.discover("events-test");
    return dispatcher;
}

// The dispatch is started inside the coroutine, so it runs within `app.run` and not in the test
// body.
template <class E>
task::Task<Result<>> dispatch_one(E event) {
    auto dispatched = dispatch(std::move(event));
    co_return co_await std::move(dispatched);
}

TEST(Dispatcher, RunsAPackagesListenersInNameOrderAndStopsAtTheFirstError) {
    take_heard();
    testkit::App app = event_app(discovered());
    ASSERT_TRUE(app.run(dispatch_one(Ordered{1})));
    // `alpha` runs before `zulu`, though `zulu` was declared first.
    EXPECT_EQ(take_heard(), (std::vector<std::string>{"alpha 1", "zulu 1"}));
    auto failed = app.run(dispatch_one(Ordered{13}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "alpha refused 13");
    EXPECT_EQ(take_heard(), std::vector<std::string>{"alpha 13"});
    // A type without listeners succeeds and calls nothing.
    EXPECT_TRUE(app.run(dispatch_one(Quiet{})));
    EXPECT_TRUE(take_heard().empty());
}

// The second `discover` adds nothing, but the explicit `listen` adds `zulu` again, so it runs
// twice after `alpha`.
TEST(Dispatcher, DiscoversAPackageOnceAndRunsATwiceRegisteredListenerTwice) {
    take_heard();
    Dispatcher dispatcher = discovered();
    dispatcher.discover("events-test");
    EXPECT_TRUE(dispatcher.discovered("events-test"));
    dispatcher.listen(&dispatch_test::zulu);
    testkit::App app = event_app(std::move(dispatcher));
    ASSERT_TRUE(app.run(dispatch_one(Ordered{2})));
    EXPECT_EQ(take_heard(), (std::vector<std::string>{"alpha 2", "zulu 2", "zulu 2"}));
}

TEST(Dispatcher, PanicsOutsideTheApplicationNamingTheDispatch) {
    try {
        (void)dispatch(Quiet{});
        FAIL() << "dispatch outside the application didn't panic";
    } catch (const PanicException& panic) {
        EXPECT_NE(panic.message().find("`halvern::event::dispatch()` can only be used inside the application"),
                  std::string::npos)
            << panic.message();
    }
}

// `listen_with(..., true)` marks a listener immediate. At the commit only the deferred one runs. A
// discarded scope drops it, while the immediate one has already run.
TEST(Dispatcher, InsideATransactionDefersAllButImmediateListenersToTheCommit) {
    take_heard();
    Dispatcher dispatcher;
    dispatcher.listen([](std::shared_ptr<const Quiet>) -> task::Task<void> {
        hear("deferred");
        co_return;
    });
    dispatcher.listen_with(
        [](std::shared_ptr<const Quiet>) -> task::Task<void> {
            hear("immediate");
            co_return;
        },
        true);
    testkit::App app = event_app(std::move(dispatcher));

    auto committed = open_transaction();
    ASSERT_TRUE(run_in(app, committed, dispatch_one(Quiet{})));
    EXPECT_EQ(take_heard(), std::vector<std::string>{"immediate"});
    ASSERT_TRUE(commit(committed));
    EXPECT_EQ(take_heard(), std::vector<std::string>{"deferred"});

    auto rolled_back = open_transaction();
    ASSERT_TRUE(run_in(app, rolled_back, dispatch_one(Quiet{})));
    db::callbacks::Scope::discard(rolled_back);
    EXPECT_EQ(take_heard(), std::vector<std::string>{"immediate"});

    // An event type declared immediate reaches every listener at once, even in a transaction.
    testkit::App urgent = event_app(discovered());
    // The scope is never committed, yet the listener ran, because the event type itself is
    // immediate.
    ASSERT_TRUE(run_in(urgent, open_transaction(), dispatch_one(Urgent{})));
    EXPECT_EQ(take_heard(), std::vector<std::string>{"urgent"});
}

// The commit runs through `testkit::run`, outside `app.run`, yet the deferred listener sees a
// context sharing state with the one that dispatched.
TEST(Dispatcher, ListenersAtTheCommitRunInTheDispatchingContext) {
    struct Seen {
        std::optional<context::Context> context;
    };
    auto seen = std::make_shared<Seen>();
    Dispatcher dispatcher;
    dispatcher.listen([seen](std::shared_ptr<const Quiet>) -> task::Task<void> {
        seen->context = context::Context::try_current();
        co_return;
    });
    testkit::App app = event_app(std::move(dispatcher));
    auto scope = open_transaction();
    auto dispatching = app.context();
    // The dispatch runs in the exact context `dispatching`, so the listener's context can be
    // compared with it.
    ASSERT_TRUE(testkit::run(dispatching.scope(db::callbacks::with_scope(scope, dispatch_one(Quiet{})))));
    ASSERT_TRUE(commit(scope));
    ASSERT_TRUE(seen->context);
    EXPECT_TRUE(seen->context->shares_state(dispatching));
    seen->context.reset();  // the listener, which the application holds, holds `seen`
}

// The immediate listener fails during the dispatch, so the deferred listener is never registered
// and the commit runs nothing.
TEST(Dispatcher, AnImmediateListenersErrorInATransactionRegistersNothing) {
    take_heard();
    Dispatcher dispatcher;
    dispatcher.listen([](std::shared_ptr<const Quiet>) -> task::Task<void> {
        hear("deferred");
        co_return;
    });
    dispatcher.listen_with(
        [](std::shared_ptr<const Quiet>) -> task::Task<Result<>> {
            co_return std::unexpected(error::Error::msg("not now"));
        },
        true);
    testkit::App app = event_app(std::move(dispatcher));
    auto scope = open_transaction();
    auto failed = run_in(app, scope, dispatch_one(Quiet{}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "not now");
    ASSERT_TRUE(commit(scope));
    EXPECT_TRUE(take_heard().empty());
}

}  // namespace
}  // namespace halvern::event
