#include <halvern/container/services/service_id.hpp>

#include <gtest/gtest.h>

namespace id_test {

struct Alpha {};
struct Beta {};
struct Shape {
    virtual ~Shape() = default;
    virtual int sides() const = 0;
};

}  // namespace id_test

// The test types come in through a namespace of this file's own: other test files bring in
// types of the same names, and a unity batch compiles them together.
namespace halvern::container::services::naming_test {
namespace {

using id_test::Alpha;
using id_test::Beta;
using id_test::Shape;

TEST(ServiceId, NamesTypesInterfacesAndLabels) {
    EXPECT_EQ(ServiceId::of<Alpha>().name(), "id_test::Alpha");
    EXPECT_EQ(ServiceId::of<Alpha>().display(), "`id_test::Alpha`");
    EXPECT_EQ(ServiceId::of<Shape>().name(), "dyn id_test::Shape");
    EXPECT_EQ(ServiceId::named("the cache store `files`").display(), "the cache store `files`");
}

TEST(ServiceId, ComparesTypesByIdentityAndLabelsByText) {
    EXPECT_EQ(ServiceId::of<Alpha>(), ServiceId::of<Alpha>());
    EXPECT_FALSE(ServiceId::of<Alpha>() == ServiceId::of<Beta>());
    EXPECT_EQ(ServiceId::named("the x"), ServiceId::named("the x"));
    EXPECT_FALSE(ServiceId::named("id_test::Alpha") == ServiceId::of<Alpha>());
}

}  // namespace
}  // namespace halvern::container::services::naming_test
