/*
 * Tests `HALVERN_SINGLETON` and `HALVERN_SINGLETON_AS`, which declare factory functions at
 * namespace scope. `register_declared` adds these factories to a `Bindings`, recording each one
 * with the qualified name of its function as registrar. The registrar that was set before the call
 * is in place again afterwards.
 */
#include <halvern/container/bindings/declared.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace declared_test {

struct Mailer {
    virtual ~Mailer() = default;
    virtual std::string name() const = 0;
};
struct LogMailer final : Mailer {
    std::string name() const override { return "log"; }
};
struct Clock {};

halvern::task::Task<halvern::Result<Clock>> make_clock(halvern::container::services::Builder) {
    co_return Clock{};
}
// Returns a pointer to the concrete `LogMailer`; `HALVERN_SINGLETON_AS` registers it under the
// `Mailer` interface.
halvern::task::Task<halvern::Result<std::shared_ptr<LogMailer>>> make_mailer(
    halvern::container::services::Builder) {
    co_return std::make_shared<LogMailer>();
}

}  // namespace declared_test

HALVERN_SINGLETON(declared_test::make_clock)
HALVERN_SINGLETON_AS(declared_test::Mailer, declared_test::make_mailer)

namespace halvern::container::bindings {
namespace {

TEST(DeclaredSingletons, RegisterUnderTheirFunctionsAsRegistrars) {
    Bindings bindings;
    bindings.set_registrar("the application's builder");
    register_declared(bindings);
    // `register_declared` sets each function's name as registrar while it works, and the caller's
    // registrar is in place again once it returns.
    EXPECT_EQ(bindings.registrar(), "the application's builder");
    // Slots are looked up by id name rather than by index, so the test does not depend on where
    // the declared singletons land in the list.
    auto find = [&](std::string_view name) {
        return std::find_if(bindings.slots().begin(), bindings.slots().end(),
                            [&](const services::Slot& slot) { return slot.id.name() == name; });
    };
    auto clock = find("declared_test::Clock");
    ASSERT_NE(clock, bindings.slots().end());
    EXPECT_EQ(clock->registrar, "declared_test::make_clock");
    EXPECT_TRUE(std::holds_alternative<services::Singleton>(clock->kind));
    // The `_AS` form registers the factory under the interface, so its slot carries the `dyn `
    // name.
    auto mailer = find("dyn declared_test::Mailer");
    ASSERT_NE(mailer, bindings.slots().end());
    EXPECT_EQ(mailer->registrar, "declared_test::make_mailer");
}

}  // namespace
}  // namespace halvern::container::bindings
