#include <halvern/container/services/resolving.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace chain_test {

struct Alpha {};
struct Beta {};
struct Gamma {};

}  // namespace chain_test

// The test types come in through a namespace of this file's own: other test files bring in
// types of the same names, and a unity batch compiles them together.
namespace halvern::container::services::chains_test {
namespace {

using chain_test::Alpha;
using chain_test::Beta;
using chain_test::Gamma;

TEST(Resolving, FindsTheRootOfActiveChainsOnly) {
    auto root = Resolving::make(ServiceId::of<Alpha>(), false);
    auto chained = Resolving::make(ServiceId::of<Beta>(), true, root);
    EXPECT_EQ(chained->root(), ServiceId::of<Alpha>());
    EXPECT_EQ(Resolving::make(ServiceId::of<Beta>(), true)->root(), std::nullopt);
    root->finish();
    EXPECT_EQ(chained->root(), std::nullopt);
    chained->finish();
    EXPECT_FALSE(chained->is_active());
    EXPECT_EQ(chained->root(), std::nullopt);
}

TEST(Resolving, WalksOnlyTheActiveChainedPartForCycles) {
    auto root = Resolving::make(ServiceId::of<Alpha>(), false);
    auto beta = Resolving::make(ServiceId::of<Beta>(), true, root);
    auto gamma = Resolving::make(ServiceId::of<Gamma>(), true, beta);
    auto cycle = gamma->cycle(ServiceId::of<Beta>());
    ASSERT_TRUE(cycle);
    EXPECT_EQ(*cycle, (std::vector<ServiceId>{ServiceId::of<Beta>(), ServiceId::of<Gamma>()}));
    // The root is never part of the walk, even when it is the target.
    EXPECT_EQ(gamma->cycle(ServiceId::of<Alpha>()), std::nullopt);
    beta->finish();
    EXPECT_EQ(gamma->cycle(ServiceId::of<Beta>()), std::nullopt);
}

}  // namespace
}  // namespace halvern::container::services::chains_test
