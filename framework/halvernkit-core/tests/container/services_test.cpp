/*
 * Tests `Services`, the store of registration slots. It covers instance and singleton lookups,
 * replacement by `insert`, need checks and error texts. It also tests the build-edge graph:
 * `begin_build` records that one service waits for another and refuses an edge that closes a
 * cycle, and each returned `BuildGuard` removes its edge when dropped. Slots come either
 * ready-made from `instance_slot` or from `Bindings::take_slots`, and `make_services` wraps them.
 */
#include <halvern/container/services.hpp>

#include <halvern/container/bindings.hpp>
#include <halvern/container/lazy.hpp>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace services_test {

struct Alpha {
    // Gives two registered instances distinct contents, so tests can tell which one a lookup
    // returned.
    int value = 0;
};
struct Beta {};
struct Gamma {};

}  // namespace services_test

// The test types come in through a namespace of this file's own: other test files bring in
// types of the same names, and a unity batch compiles them together.
namespace halvern::container::services::slots_test {
namespace {

using services_test::Alpha;
using services_test::Beta;
using services_test::Gamma;

constexpr std::string_view kHint =
    ": register it with a `HALVERN_SINGLETON(..)` function, `app.singleton<T>(..)` or `app.instance(..)` "
    "(use `HALVERN_SINGLETON_AS(..)`, `app.singleton_as<I>(..)` or `app.instance_as<I>(..)` for interfaces)";

// A slot holding an already built, type-erased `Alpha` under `Alpha`'s id, with the third field
// left empty.
Slot instance_slot(std::shared_ptr<Alpha> value) {
    return Slot{Instance{erase(std::move(value))}, ServiceId::of<Alpha>(), std::nullopt};
}

// The first two arguments are left empty and null; these tests only need the slots.
Services make_services(std::vector<Slot> slots = {}) {
    return Services::make({}, nullptr, std::move(slots));
}

// With two slots for one type, the later one wins.
TEST(Services, KeepsTheLaterOfTwoRegistrationsOfOneType) {
    auto first = std::make_shared<Alpha>(Alpha{1});
    auto second = std::make_shared<Alpha>(Alpha{2});
    std::vector<Slot> slots;
    slots.push_back(instance_slot(first));
    slots.push_back(instance_slot(second));
    Services services = make_services(std::move(slots));
    EXPECT_EQ(services.get<Alpha>(), second);
}

// `has` reports a registration even before anything is built, while `get` returns null for an
// unbuilt singleton and does not build it.
TEST(Services, KnowsRegisteredTypesWhetherBuiltOrNot) {
    bindings::Bindings bindings;
    bindings.singleton<Alpha>([](Builder) -> task::Task<Result<Alpha>> { co_return Alpha{}; });
    Services services = make_services(std::move(bindings).take_slots());
    EXPECT_TRUE(services.has<Alpha>());
    EXPECT_FALSE(services.has<Beta>());
    EXPECT_EQ(services.get<Alpha>(), nullptr);
}

TEST(Services, ReadsSingletonsOnlyOnceReadyAndFactoriesNever) {
    bindings::Bindings bindings;
    bindings.singleton<Alpha>([](Builder) -> task::Task<Result<Alpha>> { co_return Alpha{}; });
    bindings.singleton<Beta>([](Builder) -> task::Task<Result<Beta>> { co_return Beta{}; }, true);
    Services services = make_services(std::move(bindings).take_slots());

    // The `Alpha` slot reads as empty until its lazy cell is marked `Ready` by hand, as a finished
    // build would mark it; after that, repeated `get` calls return the same pointer.
    auto singleton = services.slot(typeid(Alpha));
    ASSERT_NE(singleton, nullptr);
    EXPECT_FALSE(singleton->get());
    auto built = std::make_shared<Alpha>(Alpha{7});
    // Locks the singleton's cell and replaces its state with `Ready` holding the erased value.
    lazy::lock(*std::get<Singleton>(singleton->kind).cell).state() = lazy::Ready{erase(built)};
    EXPECT_EQ(services.get<Alpha>(), built);
    EXPECT_EQ(services.get<Alpha>(), built);
    // `Beta` was registered with `true` and reads as empty through `get` in this test.
    EXPECT_FALSE(services.slot(typeid(Beta))->get());
}

// `insert` swaps the slot, but a pointer handed out earlier still refers to the first object with
// its old value.
TEST(Services, InsertReplacesTheSlotAndLeavesHandedOutValuesAlone) {
    auto first = std::make_shared<Alpha>(Alpha{1});
    auto second = std::make_shared<Alpha>(Alpha{2});
    Services services = make_services();
    services.insert(first);
    auto held = services.get<Alpha>();
    services.insert(second);
    EXPECT_EQ(services.get<Alpha>(), second);
    EXPECT_EQ(held, first);
    EXPECT_EQ(held->value, 1);
}

// The edge `Beta` waits for `Alpha` closes `Alpha → Beta → Alpha`, so it is refused with a
// status-500 error that spells out the path.
TEST(BuildEdges, RefuseTheEdgeThatClosesACycle) {
    Services services = make_services();
    auto first = services.begin_build(ServiceId::of<Alpha>(), ServiceId::of<Beta>());
    ASSERT_TRUE(first);
    auto second = services.begin_build(ServiceId::of<Beta>(), ServiceId::of<Alpha>());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(),
              "`services_test::Alpha` depends on itself: services_test::Alpha → services_test::Beta → "
              "services_test::Alpha");
    EXPECT_EQ(second.error().status(), 500);
    // The refused edge was not added: a third build may still wait for Alpha.
    EXPECT_TRUE(services.begin_build(ServiceId::of<Gamma>(), ServiceId::of<Alpha>()));
}

// An edge from a type to itself is refused at once, and the path has just two entries.
TEST(BuildEdges, RefuseABuildThatWaitsForItself) {
    Services services = make_services();
    auto self = services.begin_build(ServiceId::of<Alpha>(), ServiceId::of<Alpha>());
    ASSERT_FALSE(self);
    EXPECT_EQ(self.error().to_string(),
              "`services_test::Alpha` depends on itself: services_test::Alpha → services_test::Alpha");
}

// The same edge is added twice. It stays until both guards are gone, so the reverse edge is
// refused after the first reset and accepted after the second.
TEST(BuildEdges, GoAwayWithTheirGuardOneAtATime) {
    Services services = make_services();
    // Dereferencing assumes `begin_build` succeeded. The guard sits in an `optional` so `reset()`
    // can drop it at a chosen point.
    std::optional<BuildGuard> once(*services.begin_build(ServiceId::of<Alpha>(), ServiceId::of<Beta>()));
    std::optional<BuildGuard> twice(*services.begin_build(ServiceId::of<Alpha>(), ServiceId::of<Beta>()));
    once.reset();
    EXPECT_FALSE(services.begin_build(ServiceId::of<Beta>(), ServiceId::of<Alpha>()));
    twice.reset();
    EXPECT_TRUE(services.begin_build(ServiceId::of<Beta>(), ServiceId::of<Alpha>()));
}

// The cycle goes through a label, yet the message starts from the type `Alpha` even though the
// label's edge was added first.
TEST(BuildEdges, ShowALabelledCycleFromItsFirstType) {
    Services services = make_services();
    auto label = ServiceId::named("the cache store `files`");
    auto waiting = services.begin_build(label, ServiceId::of<Alpha>());
    ASSERT_TRUE(waiting);
    auto cycle = services.begin_build(ServiceId::of<Alpha>(), label);
    ASSERT_FALSE(cycle);
    EXPECT_EQ(cycle.error().to_string(),
              "`services_test::Alpha` depends on itself: services_test::Alpha → the cache store `files` → "
              "services_test::Alpha");
}

// Returns nullopt when every need is registered. Otherwise it names the first missing one: `Beta`,
// not `Gamma`.
TEST(Services, ChecksNeedsAndNamesTheFirstMissingOne) {
    Services services = make_services({instance_slot(std::make_shared<Alpha>())});
    std::array all{service_key<Alpha>()};
    EXPECT_EQ(services.check_needs(all, "the tick `prune`"), std::nullopt);
    std::array some{service_key<Alpha>(), service_key<Beta>(), service_key<Gamma>()};
    EXPECT_EQ(services.check_needs(some, "the tick `prune`"),
              "there's no `services_test::Beta` service, which the tick `prune` needs" + std::string(kHint));
}

TEST(ServicesErrors, WriteTheirTextsWithStatus500) {
    struct Case {
        std::string name;
        error::Error error;
        std::string text;
    };
    // A missing service with no requester has no ", which .. needs" clause. A type requester is
    // shown in backticks, while a label appears exactly as given.
    std::vector<Case> cases{
        {"missing at top level", Services::missing_error("services_test::Beta", std::nullopt),
         "there's no `services_test::Beta` service" + std::string(kHint)},
        {"missing in a build", Services::missing_error("services_test::Beta", ServiceId::of<Alpha>()),
         "there's no `services_test::Beta` service, which `services_test::Alpha` needs" + std::string(kHint)},
        {"missing in a labelled build", Services::missing_error("services_test::Beta", ServiceId::named("the mailer `smtp`")),
         "there's no `services_test::Beta` service, which the mailer `smtp` needs" + std::string(kHint)},
        {"dropped", Services::dropped_error(), "the application was dropped before its services were built"},
    };
    for (const Case& c : cases) {
        // Adds the case name to any failure reported inside the loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(c.error.status(), 500);
    }
}

}  // namespace
}  // namespace halvern::container::services::slots_test
