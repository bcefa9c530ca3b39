/*
 * Checks that the cache's free `add` function writes a key only while the key holds no value. It
 * adds "marker" twice with opposite values inside a test application and then reads it back.
 */
#include <halvern/cache/functions.hpp>

#include "support/cache_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace halvern::cache {
namespace {

task::Task<Result<bool>> add_twice_then_read(std::optional<bool>& read) {
    auto first = cache::add(std::string("marker"), true, std::chrono::seconds(60));
    auto added = co_await std::move(first);
    // A failed or refused first add ends the coroutine early with that result, so the test's
    // expectation of true fails.
    if (!added || !*added) co_return added;
    auto second = cache::add(std::string("marker"), false, std::chrono::seconds(60));
    auto again = co_await std::move(second);
    if (!again) co_return again;
    auto reading = cache::get<bool>(std::string("marker"));
    auto value = co_await std::move(reading);
    if (!value) co_return std::unexpected(std::move(value).error());
    read = *value;
    // Answers true only when the second add was refused; `read` holding true shows that the first
    // value survived.
    co_return !*again;
}

// The default store's repository is local to `add`, which returns before its work runs.
TEST(CacheFunctions, AddStoresOnlyWhenTheKeyHoldsNoValue) {
    testkit::App app = fakes::cache_app();
    std::optional<bool> read;
    Result<bool> outcome = app.run(add_twice_then_read(read));
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_TRUE(*outcome);
    EXPECT_EQ(read, true);
}

}  // namespace
}  // namespace halvern::cache
