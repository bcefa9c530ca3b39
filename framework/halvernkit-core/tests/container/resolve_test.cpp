/*
 * Checks how services are resolved from the current context. It covers panics outside the
 * application, the source locations carried by missing-service and factory errors, sharing of
 * singletons, the requester named by `inject`, `instance` returning only built values, and cycle
 * detection in `resolve_in`. `manager_app` registers a `Manager` factory that always fails and
 * records the line of its error. `run_in` runs a task in a new context of an app. `panic_text`
 * turns a `PanicException` into its message so tests can compare texts.
 */
#include "support/container/test_app.hpp"

#include <halvern/container/bindings.hpp>
#include <halvern/container/inject.hpp>
#include <halvern/container/instance.hpp>
#include <halvern/container/resolve_in.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/context.hpp>
#include <halvern/panic.hpp>
#include <halvern/resolve.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace resolve_test {
struct Manager {};
struct Migrations {};
struct Loop {};
}  // namespace resolve_test

namespace halvern {
namespace {

using container::bindings::Bindings;
using container::services::Builder;
using resolve_test::Loop;
using resolve_test::Manager;
using resolve_test::Migrations;

// Suffix of every missing-service message; expected texts append it, so any change to the hint
// wording must be matched here.
constexpr std::string_view kHint =
    ": register it with a `HALVERN_SINGLETON(..)` function, `app.singleton<T>(..)` or `app.instance(..)` "
    "(use `HALVERN_SINGLETON_AS(..)`, `app.singleton_as<I>(..)` or `app.instance_as<I>(..)` for interfaces)";

// Returns the message of a `PanicException` thrown by `f`, or "no panic" if `f` returns; any other
// exception propagates out of the test.
template <class F>
std::string panic_text(F&& f) {
    try {
        f();
    } catch (const PanicException& panic) {
        return panic.message();
    }
    return "no panic";
}

// Stays 0 until the `Manager` factory actually runs; a test comparing against it must first
// trigger a resolve of `Manager`.
unsigned factory_error_line = 0;

std::shared_ptr<context::AppState> manager_app() {
    Bindings bindings;
    // The `__LINE__` capture and the `co_return` share one line, kept from reformatting, so the
    // recorded number equals the line the error is made on.
    bindings.singleton<Manager>([](Builder) -> task::Task<Result<Manager>> {
        // clang-format off
        factory_error_line = __LINE__; co_return std::unexpected(error::Error::msg("no database configured"));
        // clang-format on
    });
    return testkit::app_with(std::move(bindings));
}

// Runs `operation` in a new context of `app`.
template <class T>
T run_in(const std::shared_ptr<context::AppState>& app, task::Task<T> operation) {
    return testkit::run(context::Context::make(app).scope(std::move(operation)));
}

// Only creating the `resolve` task must not panic; the panic comes when `testkit::run` awaits it.
TEST(ResolveFromContext, PanicsOutsideTheApplicationWhenAwaitedNotWhenMade) {
    auto made = resolve<Manager>();
    (void)made;
    // The next line holds the lambda that calls `resolve`, so the message must point at that call
    // site rather than into the library.
    int line = __LINE__ + 1;
    std::string text = panic_text([] { testkit::run(resolve<Manager>()); });
    // `rfind(.., 0) == 0` is a starts-with check on the panic text.
    EXPECT_EQ(text.rfind("`halvern::resolve()` can only be used inside the application", 0), 0u) << text;
    EXPECT_NE(text.find(" (called at "), std::string::npos) << text;
    EXPECT_NE(text.find(fmt::format("resolve_test.cpp:{}:", line)), std::string::npos) << text;
}

// Records the line of the `co_await resolve` below, so the test can check that the error's
// location is the caller's line.
task::Task<Result<std::shared_ptr<Migrations>>> resolve_migrations(int& line) {
    line = __LINE__ + 1;
    co_return co_await resolve<Migrations>();
}

TEST(ResolveFromContext, PointsAMissingServiceAtTheCallingLine) {
    auto app = manager_app();
    int line = 0;
    auto missing = run_in(app, resolve_migrations(line));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "there's no `resolve_test::Migrations` service" + std::string(kHint));
    ASSERT_TRUE(missing.error().location());
    EXPECT_EQ(missing.error().location()->line(), static_cast<unsigned>(line));
    // A missing service is reported with a location but with no backtrace attached.
    EXPECT_EQ(missing.error().backtrace(), nullptr);
}

// The factory's error is wrapped in a "building .. failed" message but keeps the factory's
// location, not the line of `resolve`.
TEST(ResolveFromContext, PassesAFactoryErrorOnWithItsOwnLocation) {
    auto app = manager_app();
    auto failed = run_in(app, resolve<Manager>());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(),
              "building `resolve_test::Manager`, registered by the application, failed: no database configured");
    ASSERT_TRUE(failed.error().location());
    EXPECT_EQ(failed.error().location()->line(), factory_error_line);
}

// Each `run_in` makes its own context, so equal pointers show that the singleton lives with the
// app rather than with a context.
TEST(ResolveFromContext, SharesOneSingletonBetweenResolutions) {
    Bindings bindings;
    bindings.singleton<Manager>([](Builder) -> task::Task<Result<Manager>> { co_return Manager{}; });
    auto app = testkit::app_with(std::move(bindings));
    auto first = run_in(app, resolve<Manager>());
    auto second = run_in(app, resolve<Manager>());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
}

// Unlike `resolve`, `inject` panics at the call itself, and it names the requester string passed
// to it.
TEST(ResolveFromContext, InjectPanicsAtTheCallOutsideTheApplication) {
    std::string text = panic_text([] { (void)container::inject<Manager>("halvern::db::commands::Migrate"); });
    EXPECT_EQ(text,
              "`halvern::db::commands::Migrate` can only be used inside the application: while it handles a "
              "request or runs a command, in `Application::scope`, or in a task spawned with "
              "`halvern::task::spawn`");
}

task::Task<Result<std::shared_ptr<Migrations>>> inject_migrations() {
    co_return co_await container::inject<Migrations>("halvern::db::commands::Migrate");
}

// The missing-service text gets a prefix "injecting `<requester>` failed:", with the hint left at
// the end.
TEST(ResolveFromContext, InjectNamesTheCommandInAFailure) {
    auto app = manager_app();
    auto failed = run_in(app, inject_migrations());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(),
              "injecting `halvern::db::commands::Migrate` failed: there's no `resolve_test::Migrations` service" +
                  std::string(kHint));
}

task::Task<void> resolve_manager_and_check_instance() {
    // Before any resolve, `Manager` is registered only as a factory, so `instance` panics instead
    // of waiting; after the `co_await resolve` below, it returns the built value.
    EXPECT_EQ(panic_text([] { container::instance<Manager>("halvern::db::manager()"); }),
              "`halvern::db::manager()` needs `resolve_test::Manager` registered with `app.instance(..)`, since it "
              "can't wait for a factory");
    EXPECT_TRUE(co_await resolve<Manager>());
    EXPECT_NE(container::instance<Manager>("halvern::db::manager()"), nullptr);
}

TEST(ResolveFromContext, InstanceGivesOnlyWhatIsBuilt) {
    Bindings bindings;
    bindings.singleton<Manager>([](Builder) -> task::Task<Result<Manager>> { co_return Manager{}; });
    auto app = testkit::app_with(std::move(bindings));
    run_in(app, resolve_manager_and_check_instance());
}

// The factory keeps its own context and resolves `Loop` through it. While the factory runs, this
// is a self-dependency and yields a cycle error, but the factory still returns `Loop{}`, so the
// outer resolve succeeds.
TEST(ResolveFromContext, ResolveInFindsACycleOnlyWhileTheFactoryRuns) {
    auto kept = std::make_shared<std::optional<context::Context>>();
    auto inner = std::make_shared<std::string>();
    Bindings bindings;
    bindings.singleton<Loop>(
        [kept, inner](Builder) -> task::Task<Result<Loop>> {
            *kept = context::Context::try_current();
            auto self = co_await container::resolve_in<Loop>(**kept);
            *inner = self ? "no error" : self.error().to_string();
            co_return Loop{};
        },
        true);
    auto app = testkit::app_with(std::move(bindings));
    auto built = run_in(app, resolve<Loop>());
    EXPECT_TRUE(built);
    EXPECT_EQ(*inner, "`resolve_test::Loop` depends on itself: resolve_test::Loop → resolve_test::Loop");
    inner->clear();
    // The same kept context, used after the build has finished, no longer reports a cycle.
    auto later = testkit::run(container::resolve_in<Loop>(**kept));
    EXPECT_TRUE(later);
    // Drops the kept context so it is not kept alive by the factory's captured state beyond the
    // test.
    kept->reset();
}

}  // namespace
}  // namespace halvern
