/*
 * Tests `with_connection`, which overrides the default connection for one key for as long as a
 * wrapped operation runs. `default_connection` and `current` read that override from inside the
 * operation. Overrides nest, and they are inherited by spawned and blocking work.
 */
#include <halvern/db/defaults.hpp>

#include <halvern/task/blocking.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

namespace halvern::db::defaults {
namespace {

// Opaque keys that tell two owners of default connections apart.
constexpr std::uintptr_t kManager = 1;
constexpr std::uintptr_t kOther = 2;

// Reads the default inside a task, so the read happens within the wrapped operation.
task::Task<std::optional<std::string>> connection_of(std::uintptr_t key) { co_return default_connection(key); }

TEST(Defaults, OverrideHoldsOnlyInsideTheOperation) {
    // With no override active, there is no default.
    EXPECT_EQ(default_connection(kManager), std::nullopt);
    EXPECT_EQ(testkit::run(with_connection(kManager, "c1", connection_of(kManager))), "c1");
    // An override for one key leaves other keys unset.
    EXPECT_EQ(testkit::run(with_connection(kManager, "c1", connection_of(kOther))), std::nullopt);
}

TEST(Defaults, NestedOverridesReplaceAndAccumulate) {
    auto inner = []() -> task::Task<std::vector<Entry>> { co_return *current(); };
    auto body = [&]() -> task::Task<std::vector<std::string>> {
        std::vector<std::string> seen;
        // Overriding the same key again replaces its entry, so the list keeps one entry ("1 c2").
        auto same = co_await with_connection(kManager, "c2", inner());
        seen.push_back(fmt::format("{} {}", same.size(), same.at(0).connection));
        // A different key adds a second entry, after the outer one ("2 c1 x").
        auto both = co_await with_connection(kOther, "x", inner());
        seen.push_back(fmt::format("{} {} {}", both.size(), both.at(0).connection, both.at(1).connection));
        // Once the inner operations finish, the outer value "c1" holds again.
        seen.push_back(*default_connection(kManager));
        co_return seen;
    };
    EXPECT_EQ(testkit::run(with_connection(kManager, "c1", body())),
              (std::vector<std::string>{"1 c2", "2 c1 x", "c1"}));
}

TEST(Defaults, SpawnedAndBlockingWorkKeepTheOverride) {
    auto body = []() -> task::Task<std::vector<std::optional<std::string>>> {
        auto spawned = co_await task::spawn(connection_of(kManager)).join();
        // Work run on a blocking thread also sees the override.
        auto blocking = co_await task::spawn_blocking([] { return default_connection(kManager); });
        co_return std::vector{std::get<0>(spawned), blocking};
    };
    auto seen = testkit::run(with_connection(kManager, "c1", body()));
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"c1", "c1"}));
}

}  // namespace
}  // namespace halvern::db::defaults
