/*
 * Tests the `Bindings` registration list. `instance`, `instance_as` and `singleton` each add a
 * slot keyed by a service id, and a later registration of the same type replaces the earlier slot
 * in its position. Once `track_registrars` is on, a type registered under two different named
 * registrars is recorded in `problems()`. `take_slots` moves the finished list into
 * `Services::make`, which then answers `get` and `has`.
 */
#include <halvern/container/bindings.hpp>

#include <halvern/container/services.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace bindings_test {

// `driver` lets a test tell which of several `Backend` registrations a slot ended up holding.
struct Backend {
    std::string driver;
};
struct Clock {};
struct Identify {
    virtual ~Identify() = default;
    virtual std::string who() const = 0;
};
struct HeaderIdentify final : Identify {
    std::string who() const override { return "header"; }
};

}  // namespace bindings_test

namespace halvern::container::bindings {
namespace {

using bindings_test::Backend;
using bindings_test::Clock;
using bindings_test::HeaderIdentify;
using bindings_test::Identify;
using services::Services;

// Assumes the slot holds a `services::Instance` whose pointer is a `Backend`. `std::get` throws
// `bad_variant_access` if the slot is any other kind.
std::string driver_of(const services::Slot& slot) {
    return std::static_pointer_cast<Backend>(std::get<services::Instance>(slot.kind).value.pointer)->driver;
}

TEST(Bindings, ReportsATypeRegisteredByTwoTrackedRegistrars) {
    Bindings bindings;
    bindings.track_registrars();
    // `Clock` is registered before any registrar is set and takes slot 0.
    bindings.instance(Clock{});
    bindings.set_registrar("halvern::session::memory");
    bindings.instance(Backend{"memory"});
    bindings.set_registrar("halvern::session::file");
    bindings.instance(Backend{"file"});
    // Exactly one problem is expected: the `Clock` registration and the replacement of the unnamed
    // slot do not count, only the two named registrars of `Backend`.
    ASSERT_EQ(bindings.problems().size(), 1u);
    EXPECT_EQ(bindings.problems()[0],
              "`bindings_test::Backend` is registered by both `halvern::session::memory` and "
              "`halvern::session::file`");
    // The second registration took the first one's place.
    ASSERT_EQ(bindings.slots().size(), 2u);
    // The replacement keeps the original slot's position, index 1, and does not append a new slot.
    EXPECT_EQ(bindings.slots()[1].id.name(), "bindings_test::Backend");
    EXPECT_EQ(driver_of(bindings.slots()[1]), "file");
    EXPECT_EQ(bindings.slots()[1].registrar, "halvern::session::file");

    bindings.set_registrar("halvern::session::cookie");
    bindings.instance(Backend{"cookie"});
    ASSERT_EQ(bindings.problems().size(), 2u);
    // The third registration is compared with the latest registrar, `file`, not with the first
    // one, `memory`.
    EXPECT_EQ(bindings.problems()[1],
              "`bindings_test::Backend` is registered by both `halvern::session::file` and "
              "`halvern::session::cookie`");
}

TEST(Bindings, ReplacesSilentlyWithoutRegistrars) {
    Bindings bindings;
    bindings.track_registrars();
    bindings.instance(Backend{"memory"});
    bindings.instance(Backend{"file"});
    // With no registrar set, a duplicate replaces the earlier slot without a problem even while
    // tracking is on.
    EXPECT_TRUE(bindings.problems().empty());
    ASSERT_EQ(bindings.slots().size(), 1u);
    EXPECT_EQ(driver_of(bindings.slots()[0]), "file");
    EXPECT_EQ(bindings.slots()[0].registrar, std::nullopt);
}

TEST(Bindings, SharesTheGivenPointerAndWrapsPlainValues) {
    auto given = std::make_shared<Backend>(Backend{"given"});
    Bindings bindings;
    bindings.instance(given);
    bindings.instance(Clock{});
    Services services = Services::make({}, nullptr, std::move(bindings).take_slots());
    // A `shared_ptr` passed to `instance` comes back from `get` as the same pointer.
    EXPECT_EQ(services.get<Backend>(), given);
    EXPECT_NE(services.get<Clock>(), nullptr);
}

TEST(Bindings, RegistersInterfaceObjectsUnderTheInterfaceOnly) {
    Bindings bindings;
    bindings.instance_as<Identify>(std::make_shared<HeaderIdentify>());
    // Interface registrations are named with a `dyn ` prefix before the interface's name.
    EXPECT_EQ(bindings.slots().at(0).id.name(), "dyn bindings_test::Identify");
    Services services = Services::make({}, nullptr, std::move(bindings).take_slots());
    ASSERT_NE(services.get<Identify>(), nullptr);
    EXPECT_EQ(services.get<Identify>()->who(), "header");
    // The object is reachable only through `Identify`; its concrete type has no slot of its own.
    EXPECT_FALSE(services.has<HeaderIdentify>());
}

TEST(Bindings, KnowsTypesOfEveryKind) {
    Bindings bindings;
    EXPECT_FALSE(bindings.has<Backend>());
    bindings.instance(Backend{});
    bindings.singleton<Clock>([](services::Builder) -> task::Task<Result<Clock>> { co_return Clock{}; });
    // The trailing `true` registers the type as a `services::Factory` slot instead of a
    // `services::Singleton`, as the kind checks below show.
    bindings.singleton<HeaderIdentify>(
        [](services::Builder) -> task::Task<Result<HeaderIdentify>> { co_return HeaderIdentify{}; }, true);
    EXPECT_TRUE(bindings.has<Backend>());
    EXPECT_TRUE(bindings.has<Clock>());
    EXPECT_TRUE(bindings.has<HeaderIdentify>());
    EXPECT_TRUE(std::holds_alternative<services::Singleton>(bindings.slots()[1].kind));
    EXPECT_TRUE(std::holds_alternative<services::Factory>(bindings.slots()[2].kind));
}

}  // namespace
}  // namespace halvern::container::bindings
