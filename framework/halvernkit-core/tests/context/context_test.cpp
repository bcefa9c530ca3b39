/*
 * Tests `Context`. It covers installing a context as current through `sync_scope`, `scope` and
 * spawned tasks, and reading the task's after-commit scope and database defaults through it. It
 * also covers how `fresh` and `detached` copies differ, and the per-context locals and routing
 * records. `panic_text` converts a `PanicException` into its message so tests can compare panic
 * texts.
 */
#include <halvern/context/context.hpp>

#include <halvern/context/app_state.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/db/callbacks/current.hpp>
#include <halvern/db/callbacks/scope.hpp>
#include <halvern/db/defaults.hpp>
#include <halvern/db/routing.hpp>
#include <halvern/panic.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/testkit/run.hpp>

#include "support/context/test_app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace halvern::context {
namespace {

std::string panic_text(auto&& call) {
    try {
        call();
    } catch (const PanicException& panic) {
        return panic.message();
    }
    return "no panic";
}

TEST(Context, IsAbsentOutsideEveryScope) {
    EXPECT_FALSE(Context::try_current().has_value());
    // Starts non-empty, so the empty value afterwards proves the thread ran and found no current
    // context.
    std::optional<Context> seen{Context::make(testkit::bare_app())};
    std::thread([&] { seen = Context::try_current(); }).join();
    EXPECT_FALSE(seen.has_value());
}

// `expect_current` names its requester. `current_for` also appends "(called at file:line:column)"
// from the given location.
TEST(Context, OutsideTheApplicationPanicsNamingTheRequester) {
    EXPECT_EQ(panic_text([] { (void)Context::expect_current("halvern::config()"); }),
              "`halvern::config()` can only be used inside the application: while it handles a request or runs a "
              "command, in `Application::scope`, or in a task spawned with `halvern::task::spawn`");

    auto here = std::source_location::current();
    std::string text = panic_text([&] { (void)Context::current_for("halvern::once_for()", here); });
    EXPECT_TRUE(text.starts_with("`halvern::once_for()` can only be used inside the application"));
    EXPECT_TRUE(text.ends_with(fmt::format("`halvern::task::spawn` (called at {}:{}:{})", here.file_name(),
                                           here.line(), here.column())))
        << text;
}

// `sync_scope` installs the context only for the callback and restores the previous state
// afterwards, including when the callback panics.
TEST(Context, SyncScopeInstallsAndRestores) {
    auto context = Context::make(testkit::bare_app());
    bool inside = context.sync_scope([&] {
        auto current = Context::try_current();
        return current && current->shares_state(context);
    });
    EXPECT_TRUE(inside);
    EXPECT_FALSE(Context::try_current().has_value());
    EXPECT_THROW(context.sync_scope([] { halvern::panic("boom"); }), PanicException);
    EXPECT_FALSE(Context::try_current().has_value());
}

// `try_current` reports the callback scope and defaults entered after installation. The `context`
// object itself does not pick up the entered scope.
TEST(Context, CurrentReflectsWhatTheTaskEnteredSinceInstalling) {
    auto context = Context::make(testkit::bare_app());
    auto scope = db::callbacks::Scope::make(7, 0, nullptr);
    context.sync_scope([&] {
        EXPECT_FALSE(Context::try_current()->after_commit());
        db::callbacks::enter(db::callbacks::CurrentScope{scope, 0}, [&] {
            EXPECT_EQ(Context::try_current()->after_commit().scope, scope);
            EXPECT_FALSE(context.after_commit());
        });
        auto defaults = db::defaults::with_entry(db::defaults::empty(), 1, "replica");
        db::defaults::with_defaults(defaults, [&] { EXPECT_EQ(Context::try_current()->db_defaults(), defaults); });
    });
}

// A context captured under the "reports" defaults brings them back inside its `sync_scope`. The
// running "replica" defaults return afterwards, even after a panic.
TEST(Context, SyncScopeBringsBackTheDatabaseDefaultsOfTheCapture) {
    constexpr std::uintptr_t kManager = 3;
    auto captured_with = db::defaults::with_entry(db::defaults::empty(), kManager, "reports");
    auto captured = Context::make(testkit::bare_app()).sync_scope([&] {
        return db::defaults::with_defaults(captured_with, [] { return *Context::try_current(); });
    });
    auto running_with = db::defaults::with_entry(db::defaults::empty(), kManager, "replica");
    db::defaults::with_defaults(running_with, [&] {
        EXPECT_EQ(captured.sync_scope([] { return db::defaults::default_connection(kManager); }), "reports");
        EXPECT_EQ(db::defaults::default_connection(kManager), "replica");
        EXPECT_THROW(captured.sync_scope([] { halvern::panic("boom"); }), PanicException);
        EXPECT_EQ(db::defaults::current(), running_with);
    });
}

TEST(Context, SpawnedTaskSharesStateAndSeesTheAfterCommitScope) {
    auto context = Context::make(testkit::bare_app());
    auto scope = db::callbacks::Scope::make(7, 0, nullptr);
    auto child = []() -> task::Task<std::optional<Context>> { co_return Context::try_current(); };
    auto spawn_child = [&]() -> task::Task<task::Outcome<std::optional<Context>>> {
        co_return co_await task::spawn(child()).join();
    };
    // The child runs in a spawned task inside the entered callback scope and must see the same
    // state and scope. `get_if<0>` reads the joined outcome's value alternative.
    auto body = [&]() -> task::Task<bool> {
        auto seen = co_await db::callbacks::enter(db::callbacks::CurrentScope{scope, task::current_task_id()},
                                                  spawn_child());
        auto* found = std::get_if<0>(&seen);
        co_return found && *found && (*found)->shares_state(context) && (*found)->after_commit().scope == scope;
    };
    EXPECT_TRUE(testkit::run(context.scope(body())));
}

TEST(Context, FreshAndDetachedStartNewStates) {
    auto context = Context::make(testkit::bare_app(), std::make_shared<const RequestScope>(RequestScope::Fields{}));
    auto scope = db::callbacks::Scope::make(7, 0, nullptr);
    auto inside = context.sync_scope([&] {
        return db::callbacks::enter(db::callbacks::CurrentScope{scope, 0}, [] { return *Context::try_current(); });
    });
    *inside.local<int>() = 5;

    // `detached` gets new state, with no request and fresh locals, but keeps the after-commit
    // scope. `fresh` drops that scope and keeps the same app.
    Context detached = inside.detached();
    EXPECT_FALSE(detached.shares_state(inside));
    EXPECT_EQ(detached.request(), nullptr);
    EXPECT_EQ(*detached.local<int>(), 0);
    EXPECT_EQ(detached.after_commit().scope, scope);
    EXPECT_FALSE(inside.fresh().after_commit());
    EXPECT_EQ(&inside.fresh().app(), &inside.app());
}

TEST(Context, LocalsAreSharedPerTypeAndMadeOnce) {
    // The counter is static because a local struct cannot capture; it shows the constructor ran
    // once for both `local<Counted>` calls.
    static std::atomic<int> made{0};
    struct Counted {
        Counted() { ++made; }
        int value = 0;
    };
    auto context = Context::make(testkit::bare_app());
    auto first = context.local<Counted>();
    first->value = 3;
    EXPECT_EQ(context.local<Counted>(), first);
    EXPECT_EQ(made.load(), 1);
    EXPECT_NE(Context::make(testkit::bare_app()).local<Counted>(), first);
}

// The first construction panics (attempts goes 0 to 1) and leaves nothing behind. The retry
// succeeds, and the existing `int` local is untouched.
TEST(Context, LocalsSurviveAPanickingDefault) {
    static int attempts = 0;
    struct Flaky {
        Flaky() {
            if (attempts++ == 0) halvern::panic("first one fails");
        }
    };
    auto context = Context::make(testkit::bare_app());
    auto kept = context.local<int>();
    EXPECT_THROW(context.local<Flaky>(), PanicException);
    EXPECT_NE(context.local<Flaky>(), nullptr);
    EXPECT_EQ(context.local<int>(), kept);
}

// Repeated calls with one key return the same record, whose open-transaction count starts at 0. A
// fresh context gets its own record.
TEST(Context, RoutingRecordsArePerContext) {
    auto context = Context::make(testkit::bare_app());
    auto record = context.db_routing(3);
    EXPECT_EQ(context.db_routing(3), record);
    EXPECT_EQ(record->open_transactions.load(), 0u);
    EXPECT_NE(context.fresh().db_routing(3), record);
}

// `builtin<T>` for an unregistered type panics with a message naming that type.
TEST(AppState, MissingBuiltinPanicsNamingIt) {
    struct Unregistered {};
    auto app = testkit::bare_app();
    EXPECT_EQ(panic_text([&] { app->builtin<Unregistered>(); }),
              fmt::format("the application was built without its `{}`, which is a bug in Halvern",
                          halvern::type_name<Unregistered>()));
}

}  // namespace
}  // namespace halvern::context
