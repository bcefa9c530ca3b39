/*
 * Tests how `Services` resolves registered types. A singleton is built once and its value shared,
 * while a factory slot builds on every resolution. A failed build caches nothing, and each failure
 * is wrapped with the failing type and its registrar along the chain of dependencies. Builds
 * reached through a `Builder` carry the chain of types being built, so a type that waits on itself
 * fails with the cycle path instead of hanging. Further tests cover aborted resolvers, a dropped
 * application and which context each kind of build runs in.
 */
#include "support/container/test_app.hpp"

#include <halvern/container/bindings.hpp>
#include <halvern/container/resolve_in.hpp>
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
#include <string>
#include <vector>

namespace resolution_test {
struct Alpha {
    int build = 0;
};
struct Beta {};
struct Gamma {};
}  // namespace resolution_test

namespace halvern::container::services {
namespace {

using bindings::Bindings;
using resolution_test::Alpha;
using resolution_test::Beta;
using resolution_test::Gamma;

// The hint that ends every message about a missing service.
constexpr std::string_view kHint =
    ": register it with a `HALVERN_SINGLETON(..)` function, `app.singleton<T>(..)` or `app.instance(..)` "
    "(use `HALVERN_SINGLETON_AS(..)`, `app.singleton_as<I>(..)` or `app.instance_as<I>(..)` for interfaces)";

using Counter = std::shared_ptr<std::atomic<int>>;
Counter counter() {
    return std::make_shared<std::atomic<int>>(0);
}

// A singleton factory that counts its runs and yields once, so concurrent resolvers meet it building.
auto counting_alpha(Counter runs) {
    // Each run records its own number in `Alpha::build` and yields once before finishing, so other
    // resolvers find the build still in progress.
    return [runs](Builder) -> task::Task<Result<Alpha>> {
        int run = ++*runs;
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        co_return Alpha{run};
    };
}

task::Task<Result<std::shared_ptr<Alpha>>> resolve_alpha(Services services) {
    co_return co_await services.resolve<Alpha>();
}

template <class T>
std::string error_text(const Result<T>& result) {
    return result ? std::string("no error") : result.error().to_string();
}

TEST(ServiceResolution, SharesOneBuildBetweenConcurrentFirstResolutions) {
    Counter runs = counter();
    Bindings bindings;
    bindings.singleton<Alpha>(counting_alpha(runs));
    auto app = testkit::app_with(std::move(bindings));
    testkit::run([](Services services, Counter runs) -> task::Task<void> {
        std::vector<task::JoinHandle<Result<std::shared_ptr<Alpha>>>> resolvers;
        // Fifty resolutions start before any of them finishes, so all of them meet the same first
        // build.
        for (int i = 0; i < 50; ++i) resolvers.push_back(task::spawn(resolve_alpha(services)));
        std::vector<std::shared_ptr<Alpha>> values;
        for (auto& resolver : resolvers) {
            auto outcome = co_await resolver.join();
            auto& value = std::get<0>(outcome);
            EXPECT_TRUE(value);
            if (value) values.push_back(*value);
        }
        EXPECT_EQ(values.size(), 50u);
        if (values.size() != 50u) co_return;
        for (const auto& value : values) EXPECT_EQ(value, values.front());
        // One factory run served all fifty resolvers, and the later `resolve` below reuses the
        // stored value without another run.
        EXPECT_EQ(runs->load(), 1);
        auto again = co_await services.resolve<Alpha>();
        EXPECT_EQ(*again, values.front());
        EXPECT_EQ(runs->load(), 1);
    }(app->services(), runs));
}

TEST(ServiceResolution, BuildsAFactorySlotOnEveryResolution) {
    Counter runs = counter();
    Bindings bindings;
    // The trailing `true` makes `Alpha` a factory slot, built anew on every resolution.
    bindings.singleton<Alpha>(counting_alpha(runs), true);
    auto app = testkit::app_with(std::move(bindings));
    testkit::run([](Services services) -> task::Task<void> {
        auto first = co_await services.resolve<Alpha>();
        auto second = co_await services.resolve<Alpha>();
        // The two pointers differ, and their `build` fields show runs 1 and 2.
        EXPECT_NE(*first, *second);
        EXPECT_EQ((*first)->build, 1);
        EXPECT_EQ((*second)->build, 2);
    }(app->services()));
}

TEST(ServiceResolution, BuildsAgainAfterAFailedBuild) {
    Counter runs = counter();
    Bindings bindings;
    bindings.set_registrar("halvern::cache::provider");
    bindings.singleton<Alpha>([runs](Builder) -> task::Task<Result<Alpha>> {
        if (++*runs == 1) co_return std::unexpected(error::Error::msg("the disk is full"));
        co_return Alpha{};
    });
    auto app = testkit::app_with(std::move(bindings));
    testkit::run([](Services services, Counter runs) -> task::Task<void> {
        auto failed = co_await services.resolve<Alpha>();
        // The label names the type and the registrar that was set when the singleton was
        // registered.
        EXPECT_EQ(error_text(failed),
                  "building `resolution_test::Alpha`, registered by `halvern::cache::provider`, failed: the disk "
                  "is full");
        // A failed build leaves nothing stored, so `get` finds no value and the next `resolve`
        // builds again.
        EXPECT_EQ(services.get<Alpha>(), nullptr);
        auto built = co_await services.resolve<Alpha>();
        EXPECT_TRUE(built);
        if (!built) co_return;
        auto again = co_await services.resolve<Alpha>();
        EXPECT_EQ(*again, *built);
        EXPECT_EQ(services.get<Alpha>(), *built);
        // One failed run plus one successful run; the third resolution reuses the stored value.
        EXPECT_EQ(runs->load(), 2);
    }(app->services(), runs));
}

TEST(ServiceResolution, LabelsEveryFailedBuildAlongTheChain) {
    Bindings bindings;
    bindings.set_registrar("halvern::cache::provider");
    bindings.singleton<Alpha>([](Builder builder) -> task::Task<Result<Alpha>> {
        auto beta = co_await builder.resolve<Beta>();
        if (!beta) co_return std::unexpected(std::move(beta).error());
        co_return Alpha{};
    });
    // Clearing the registrar makes `Beta`'s label read `registered by the application`.
    bindings.set_registrar(std::nullopt);
    bindings.singleton<Beta>([](Builder builder) -> task::Task<Result<Beta>> {
        auto gamma = co_await builder.resolve<Gamma>();
        if (!gamma) co_return std::unexpected(std::move(gamma).error());
        co_return Beta{};
    });
    auto app = testkit::app_with(std::move(bindings));
    testkit::run([](Services services) -> task::Task<void> {
        auto failed = co_await services.resolve<Alpha>();
        // Each failed build on the way down adds its own label. The innermost message names `Beta`
        // as the type that needed the missing `Gamma`.
        EXPECT_EQ(error_text(failed),
                  "building `resolution_test::Alpha`, registered by `halvern::cache::provider`, failed: building "
                  "`resolution_test::Beta`, registered by the application, failed: there's no "
                  "`resolution_test::Gamma` service, which `resolution_test::Beta` needs" +
                      std::string(kHint));
        EXPECT_EQ(services.get<Alpha>(), nullptr);
        EXPECT_EQ(services.get<Beta>(), nullptr);
        auto top = co_await services.resolve<Gamma>();
        // A top-level resolution has no requester, so the message leaves out the `which ... needs`
        // part.
        EXPECT_EQ(error_text(top), "there's no `resolution_test::Gamma` service" + std::string(kHint));
    }(app->services()));
}

TEST(ServiceResolution, RefusesASingletonThatWaitsForItself) {
    Bindings bindings;
    bindings.singleton<Alpha>([](Builder builder) -> task::Task<Result<Alpha>> {
        auto self = co_await builder.resolve<Alpha>();
        if (!self) co_return std::unexpected(std::move(self).error());
        co_return Alpha{};
    });
    auto app = testkit::app_with(std::move(bindings));
    auto failed = testkit::run(app->services().resolve<Alpha>());
    // The factory's own resolve of `Alpha` finds `Alpha` already in its chain and fails at once,
    // naming the path.
    EXPECT_EQ(error_text(failed),
              "building `resolution_test::Alpha`, registered by the application, failed: `resolution_test::Alpha` "
              "depends on itself: resolution_test::Alpha → resolution_test::Alpha");
}

TEST(ServiceResolution, RefusesTwoSingletonsThatWaitForEachOther) {
    Bindings bindings;
    bindings.singleton<Alpha>([](Builder builder) -> task::Task<Result<Alpha>> {
        auto beta = co_await builder.resolve<Beta>();
        if (!beta) co_return std::unexpected(std::move(beta).error());
        co_return Alpha{};
    });
    bindings.singleton<Beta>([](Builder builder) -> task::Task<Result<Beta>> {
        auto alpha = co_await builder.resolve<Alpha>();
        if (!alpha) co_return std::unexpected(std::move(alpha).error());
        co_return Beta{};
    });
    auto app = testkit::app_with(std::move(bindings));
    auto failed = testkit::run(app->services().resolve<Alpha>());
    EXPECT_EQ(error_text(failed),
              "building `resolution_test::Alpha`, registered by the application, failed: building "
              "`resolution_test::Beta`, registered by the application, failed: `resolution_test::Alpha` depends on "
              "itself: resolution_test::Alpha → resolution_test::Beta → resolution_test::Alpha");
    // A build that failed through a cycle caches neither type.
    EXPECT_EQ(app->services().get<Alpha>(), nullptr);
    EXPECT_EQ(app->services().get<Beta>(), nullptr);
}

TEST(ServiceResolution, RefusesAFactorySlotThatNeedsItselfBeforeRunningItAgain) {
    Counter runs = counter();
    Bindings bindings;
    bindings.singleton<Alpha>(
        [runs](Builder builder) -> task::Task<Result<Alpha>> {
            ++*runs;
            auto self = co_await builder.resolve<Alpha>();
            if (!self) co_return std::unexpected(std::move(self).error());
            co_return Alpha{};
        },
        true);
    auto app = testkit::app_with(std::move(bindings));
    auto failed = testkit::run(app->services().resolve<Alpha>());
    EXPECT_EQ(error_text(failed),
              "building `resolution_test::Alpha`, registered by the application, failed: `resolution_test::Alpha` "
              "depends on itself: resolution_test::Alpha → resolution_test::Alpha");
    // The cycle is caught before the factory would run a second time, so it ran once.
    EXPECT_EQ(runs->load(), 1);
}

TEST(ServiceResolution, HandsABuiltSingletonToItsOwnBuildChain) {
    Bindings bindings;
    bindings.singleton<Alpha>([](Builder) -> task::Task<Result<Alpha>> { co_return Alpha{}; });
    auto app = testkit::app_with(std::move(bindings));
    testkit::run([](Services services) -> task::Task<void> {
        auto built = co_await services.resolve<Alpha>();
        // A chain that already holds `Alpha`. Because `Alpha` is built, the stored value comes
        // back instead of a cycle error.
        auto chain = Resolving::make(ServiceId::of<Alpha>(), false);
        auto again = co_await services.resolve_in_chain<Alpha>(chain);
        EXPECT_EQ(*again, *built);
    }(app->services()));
}

TEST(ServiceResolution, KeepsBuildingForAResolverThatStoppedWaiting) {
    Counter runs = counter();
    auto gate = std::make_shared<std::shared_ptr<testkit::Gate>>();
    Bindings bindings;
    bindings.singleton<Alpha>([runs, gate](Builder) -> task::Task<Result<Alpha>> {
        ++*runs;
        co_await (*gate)->wait();
        co_return Alpha{};
    });
    auto app = testkit::app_with(std::move(bindings));
    testkit::run([](Services services, Counter runs, std::shared_ptr<std::shared_ptr<testkit::Gate>> gate)
                     -> task::Task<void> {
        *gate = co_await testkit::make_gate();
        auto resolver = task::spawn(resolve_alpha(services));
        while (runs->load() == 0) {
            co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        }
        resolver.abort();
        auto outcome = co_await resolver.join();
        // The aborted resolver ends as `task::Cancelled` instead of with a result.
        EXPECT_TRUE(std::holds_alternative<task::Cancelled>(outcome));
        (*gate)->open();
        auto built = co_await services.resolve<Alpha>();
        EXPECT_TRUE(built);
        // The build kept going after its resolver was aborted, so this resolution gets its value
        // with no second run.
        EXPECT_EQ(runs->load(), 1);
        gate->reset();  // the gate's channel must go before the runtime's workers
    }(app->services(), runs, gate));
}

TEST(ServiceResolution, FailsOnceTheContainerOrTheApplicationIsGone) {
    Bindings bindings;
    bindings.singleton<Alpha>([](Builder) -> task::Task<Result<Alpha>> { co_return Alpha{}; });
    auto app = testkit::app_with(std::move(bindings));
    Builder handle = app->services().handle();
    // A copy of `Services` kept past the application; its slots still exist, so its failure is
    // labelled with `Alpha` and its registrar.
    std::optional<Services> orphan = app->services();
    app.reset();
    auto built = testkit::run(orphan->resolve<Alpha>());
    EXPECT_EQ(error_text(built),
              "building `resolution_test::Alpha`, registered by the application, failed: the application was "
              "dropped before its services were built");
    orphan.reset();
    auto from_handle = testkit::run(handle.resolve<Alpha>());
    // A bare `Builder` handle gets the unlabelled message once the application is gone.
    EXPECT_EQ(error_text(from_handle), "the application was dropped before its services were built");
}

task::Task<void> resolve_both(Services services) {
    EXPECT_TRUE(co_await services.resolve<Alpha>());
    EXPECT_TRUE(co_await services.resolve<Beta>());
}

TEST(ServiceResolution, RunsSingletonsInANewContextAndFactoriesInTheResolvers) {
    using Seen = std::shared_ptr<std::vector<context::Context>>;
    auto seen = std::make_shared<std::vector<context::Context>>();
    Bindings bindings;
    bindings.singleton<Alpha>([seen](Builder) -> task::Task<Result<Alpha>> {
        // Records the context each build runs in; this assumes a current context exists.
        seen->push_back(*context::Context::try_current());
        co_return Alpha{};
    });
    bindings.singleton<Beta>(
        [seen](Builder) -> task::Task<Result<Beta>> {
            seen->push_back(*context::Context::try_current());
            co_return Beta{};
        },
        true);
    auto app = testkit::app_with(std::move(bindings));
    testkit::run([](std::shared_ptr<context::AppState> app, Seen seen) -> task::Task<void> {
        context::Context outer = context::Context::make(app);
        co_await outer.scope(resolve_both(app->services()));
        EXPECT_EQ(seen->size(), 2u);
        if (seen->size() != 2) co_return;
        // The singleton ran in a new context that does not share state with the resolver's, while
        // the factory slot ran in the resolver's own context.
        EXPECT_FALSE((*seen)[0].shares_state(outer));
        EXPECT_TRUE((*seen)[1].shares_state(outer));
    }(app, seen));
    seen->clear();  // the contexts hold the application, whose factories hold `seen`
}

TEST(ServiceResolution, ForgetsTheRequesterOnceItsFactoryHasFinished) {
    auto kept = std::make_shared<std::optional<context::Context>>();
    Bindings bindings;
    bindings.singleton<Alpha>([kept](Builder) -> task::Task<Result<Alpha>> {
        *kept = context::Context::try_current();
        co_return Alpha{};
    });
    auto app = testkit::app_with(std::move(bindings));
    testkit::run([](Services services, std::shared_ptr<std::optional<context::Context>> kept) -> task::Task<void> {
        co_await services.resolve<Alpha>();
        EXPECT_TRUE(kept->has_value());
        if (!kept->has_value()) co_return;
        auto missing = co_await container::resolve_in<Gamma>(**kept);
        // After the factory has finished, resolving through its context reports a plain missing
        // service, with no `which resolution_test::Alpha needs` part.
        EXPECT_EQ(error_text(missing), "there's no `resolution_test::Gamma` service" + std::string(kHint));
    }(app->services(), kept));
    kept->reset();  // the context holds the application, whose factory holds `kept`
}

}  // namespace
}  // namespace halvern::container::services
