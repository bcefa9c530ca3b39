/*
 * Tests `Lazy<T>`, which builds its value through a factory on the first `get()` and keeps it for
 * later calls. Concurrent callers, including copies of one `Lazy`, share one build. Failures are
 * labelled with the `Lazy`'s description, and a failed or thrown build lets the next `get()` try
 * again. A build continues if its caller is aborted, ends quietly if the `Lazy` is dropped
 * meanwhile, and reports cycles and a dropped application. `StoreFactory` counts its runs and
 * yields once, so that callers can interleave with a build in progress.
 */
#include <halvern/container/lazy.hpp>

#include "support/container/test_app.hpp"

#include <halvern/container/bindings.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/context.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/testkit/run.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

namespace lazy_test {
// Records which run of the factory built this value.
struct Store {
    int build = 0;
};
struct Owner {};
}  // namespace lazy_test

namespace halvern::container::lazy {
namespace {

using lazy_test::Owner;
using lazy_test::Store;
using services::Builder;
using Counter = std::shared_ptr<std::atomic<int>>;

// A shared atomic counter, so every copy of a factory and the test body read the same count.
Counter counter() {
    return std::make_shared<std::atomic<int>>(0);
}

// Posts a resume onto the current executor, letting other ready tasks run before this one
// continues.
task::Task<void> yield() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// Counts its runs; fails (or throws) on the runs listed.
struct StoreFactory {
    Counter runs;
    int fail_on = 0;
    int throw_on = 0;
    // Runs are numbered from 1, so a `fail_on` or `throw_on` of 0 never matches. The failure check
    // comes before the throw check.
    task::Task<Result<std::shared_ptr<Store>>> operator()(Builder) const {
        int run = ++*runs;
        co_await yield();
        if (run == fail_on) co_return std::unexpected(error::Error::msg("the directory is missing"));
        if (run == throw_on) throw std::runtime_error("the disk caught fire");
        co_return std::make_shared<Store>(Store{run});
    }
};

std::shared_ptr<context::AppState> empty_app() {
    return testkit::app_with(bindings::Bindings{});
}

template <class T>
std::string error_text(const Result<T>& result) {
    return result ? std::string("no error") : result.error().to_string();
}

task::Task<Result<std::shared_ptr<Store>>> get_store(Lazy<Store> store) {
    co_return co_await store.get();
}

TEST(LazyService, BuildsOnceForConcurrentCallersAndSharesTheValue) {
    auto app = empty_app();
    Counter runs = counter();
    // The description is the text the `Lazy` uses to name its value in failure messages.
    Lazy<Store> store("cache store `files`", StoreFactory{runs}, app->services().handle());
    testkit::run([](Lazy<Store> store, Counter runs) -> task::Task<void> {
        auto first = task::spawn(get_store(store));
        auto second = task::spawn(get_store(store));
        auto a = std::get<0>(co_await first.join());
        auto b = std::get<0>(co_await second.join());
        EXPECT_TRUE(a && b);
        if (!a || !b) co_return;
        // Both callers get the same pointer from one build, even though each went through its own
        // copy of `store`.
        EXPECT_EQ(*a, *b);
        auto again = co_await store.get();
        EXPECT_EQ(*again, *a);
        EXPECT_EQ(runs->load(), 1);
    }(store, runs));
}

TEST(LazyService, NamesTheValueInAFailureAndTriesAgain) {
    auto app = empty_app();
    Counter runs = counter();
    // `fail_on = 1` makes the first run return an error and the second run succeed.
    Lazy<Store> store("cache store `files`", StoreFactory{runs, 1}, app->services().handle());
    testkit::run([](Lazy<Store> store) -> task::Task<void> {
        auto failed = co_await store.get();
        // A returned error is prefixed with `failed to create ` and the description.
        EXPECT_EQ(error_text(failed), "failed to create cache store `files`: the directory is missing");
        auto built = co_await store.get();
        EXPECT_TRUE(built);
        if (built) {
            // The value comes from run 2, which shows the failed first run left nothing cached.
            EXPECT_EQ((*built)->build, 2);
        }
    }(store));
}

TEST(LazyService, EmptiesTheCellAfterABuildThatPanicked) {
    auto app = empty_app();
    Counter runs = counter();
    // `throw_on = 1` makes the first run throw instead of returning an error.
    Lazy<Store> store("mailer `smtp`", StoreFactory{runs, 0, 1}, app->services().handle());
    testkit::run([](Lazy<Store> store) -> task::Task<void> {
        auto panicked = co_await store.get();
        EXPECT_FALSE(panicked);
        if (!panicked) {
            EXPECT_NE(panicked.error().to_string().find("the disk caught fire"), std::string::npos)
                << panicked.error().to_string();
            // A thrown error is reported without the `failed to create` label that a returned
            // error gets.
            EXPECT_EQ(panicked.error().to_string().find("failed to create"), std::string::npos);
        }
        auto built = co_await store.get();
        EXPECT_TRUE(built);
    }(store));
    // One thrown run plus one successful run makes two runs in total.
    EXPECT_EQ(runs->load(), 2);
}

TEST(LazyService, FinishesTheBuildForACallerThatStoppedWaiting) {
    auto app = empty_app();
    Counter runs = counter();
    Lazy<Store> store("queue connection `jobs`", StoreFactory{runs}, app->services().handle());
    testkit::run([](Lazy<Store> store, Counter runs) -> task::Task<void> {
        auto caller = task::spawn(get_store(store));
        while (runs->load() == 0) co_await yield();
        caller.abort();
        co_await caller.join();
        // The aborted caller's build went on to completion, so this call gets the value without a
        // second run.
        auto value = co_await store.get();
        EXPECT_TRUE(value);
        EXPECT_EQ(runs->load(), 1);
    }(store, runs));
}

TEST(LazyService, DiscardsTheValueOfALazyDroppedWhileBuilding) {
    auto app = empty_app();
    Counter runs = counter();
    Counter finished = counter();
    // The factory holds a pointer to a slot for the gate, because the gate can only be made inside
    // `testkit::run` after the factory is captured.
    auto gate = std::make_shared<std::shared_ptr<testkit::Gate>>();
    auto factory = [runs, finished, gate](Builder) -> task::Task<Result<std::shared_ptr<Store>>> {
        ++*runs;
        co_await (*gate)->wait();
        ++*finished;
        co_return std::make_shared<Store>();
    };
    testkit::run([](services::Builder handle, decltype(factory) factory, Counter runs, Counter finished,
                    std::shared_ptr<std::shared_ptr<testkit::Gate>> gate) -> task::Task<void> {
        *gate = co_await testkit::make_gate();
        // Held in an optional so the test can destroy the `Lazy` while its factory is still
        // waiting on the gate.
        std::optional<Lazy<Store>> store(std::in_place, "workflow store `db`", factory, handle);
        auto caller = task::spawn(get_store(*store));
        while (runs->load() == 0) co_await yield();
        caller.abort();
        co_await caller.join();
        // The `Lazy` is dropped while its factory waits; opening the gate afterwards lets that
        // build end with no cell to fill.
        store.reset();
        (*gate)->open();
        // The build ends on its own; nothing waits for it and there is no cell left to fill.
        while (finished->load() == 0) co_await yield();
        // Extra yields let the finished build run to its end before the gate is released.
        for (int i = 0; i < 10; ++i) co_await yield();
        // Releases the gate before `testkit::run` returns, as the resolution tests also do for
        // their gate.
        gate->reset();
    }(app->services().handle(), factory, runs, finished, gate));
}

TEST(LazyService, BuildsOutsideAnyContextThroughItsHandle) {
    auto app = empty_app();
    Counter runs = counter();
    Lazy<Store> store("cache store `files`", StoreFactory{runs}, app->services().handle());
    // Run with no surrounding context; the `Lazy` reaches the services only through the handle it
    // was given.
    auto value = testkit::run(store.get());
    EXPECT_TRUE(value);
}

TEST(LazyService, RefusesAFactoryThatNeedsTheServiceWaitingForIt) {
    // The `Owner` factory reaches the `Lazy` through this holder, because the `Lazy` needs the
    // app's handle and so can only be made after the app.
    auto app_holder = std::make_shared<std::optional<Lazy<Store>>>();
    bindings::Bindings bindings;
    bindings.singleton<Owner>([app_holder](Builder) -> task::Task<Result<Owner>> {
        auto store = co_await (**app_holder).get();
        if (!store) co_return std::unexpected(std::move(store).error());
        co_return Owner{};
    });
    auto app = testkit::app_with(std::move(bindings));
    app_holder->emplace(
        "cache store `loop`",
        [](Builder builder) -> task::Task<Result<std::shared_ptr<Store>>> {
            auto owner = co_await builder.resolve<Owner>();
            if (!owner) co_return std::unexpected(std::move(owner).error());
            co_return std::make_shared<Store>();
        },
        app->services().handle());
    // Resolving `Owner` calls the `Lazy`, whose factory resolves `Owner` again. The error shows
    // each label along the chain and the full cycle path through the `Lazy`'s description.
    auto failed = testkit::run(app->services().resolve<Owner>());
    EXPECT_EQ(error_text(failed),
              "building `lazy_test::Owner`, registered by the application, failed: failed to create cache store "
              "`loop`: `lazy_test::Owner` depends on itself: lazy_test::Owner → the cache store `loop` → "
              "lazy_test::Owner");
    // Empties the holder before the test ends, dropping the `Lazy` that the `Owner` factory can
    // reach through it.
    app_holder->reset();
}

TEST(LazyService, FailsOnceTheApplicationIsGone) {
    auto app = empty_app();
    Lazy<Store> store("mailer `smtp`", StoreFactory{counter()}, app->services().handle());
    // The handle does not keep the application alive, so a later `get()` finds it gone.
    app.reset();
    auto failed = testkit::run(store.get());
    EXPECT_EQ(error_text(failed),
              "failed to create mailer `smtp`: the application was dropped before its services were built");
}

}  // namespace
}  // namespace halvern::container::lazy
