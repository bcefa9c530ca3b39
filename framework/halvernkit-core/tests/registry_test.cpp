/*
 * Checks three core utilities: a registry filled by submissions at namespace scope before main,
 * the compile-time type_name, and panic, which throws a PanicException recording its message and
 * the caller's source location.
 */
#include <halvern/panic.hpp>
#include <halvern/registry.hpp>
#include <halvern/type_name.hpp>

#include <gtest/gtest.h>

#include <string>

namespace halvern::registry_test {

struct Widget {};
template <class T>
struct Box {};

HALVERN_DECLARE_REGISTRY(std::string, names)

}  // namespace halvern::registry_test

// These submissions run during static initialisation, and within this translation unit they keep
// their written order, as the test below checks.
HALVERN_SUBMIT(halvern::registry_test::names, "first")
HALVERN_SUBMIT(halvern::registry_test::names, std::string("second"))

namespace halvern::registry_test {
namespace {

TEST(Registry, HoldsItemsSubmittedBeforeMain) {
    ASSERT_EQ(names().items().size(), 2u);
    EXPECT_EQ(names().items()[0], "first");
    EXPECT_EQ(names().items()[1], "second");
}

TEST(TypeName, IsTheFullName) {
    EXPECT_EQ(type_name<Widget>(), "halvern::registry_test::Widget");
    EXPECT_EQ(type_name<Box<Widget>>(), "halvern::registry_test::Box<halvern::registry_test::Widget>");
    EXPECT_EQ(type_name<int>(), "int");
    // The static_assert proves the name is available at compile time.
    static_assert(type_name<Widget>() == "halvern::registry_test::Widget");
}

TEST(Panic, CarriesMessageAndCallerLocation) {
    int line = 0;
    try {
        // Recorded one line above the panic call, so the check shows the location is the caller's
        // line, not a line inside panic.
        line = __LINE__ + 1;
        panic("slot 3 is out of range");
    } catch (const PanicException& e) {
        EXPECT_STREQ(e.what(), "slot 3 is out of range");
        EXPECT_EQ(e.location().line(), static_cast<unsigned>(line));
        EXPECT_NE(std::string(e.location().file_name()).find("registry_test.cpp"), std::string::npos);
    }
}

}  // namespace
}  // namespace halvern::registry_test
