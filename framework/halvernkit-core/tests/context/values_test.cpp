/*
 * Checks that values() hands out a snapshot: restoring new values changes what later calls see,
 * while a snapshot taken earlier stays empty.
 */
#include <halvern/context/context.hpp>
#include <halvern/context/values.hpp>

#include "support/context/test_app.hpp"

#include <gtest/gtest.h>

namespace halvern::context {
namespace {

TEST(Context, ValuesSnapshotsNeverChange) {
    auto context = Context::make(testkit::bare_app());
    auto before = context.values();
    context.restore_values(values::Values(json::Object{{"user", json::Value("7")}}, json::Object{}));
    EXPECT_TRUE(before->visible().empty());
    EXPECT_TRUE(context.values()->visible().contains("user"));
}

}  // namespace
}  // namespace halvern::context
