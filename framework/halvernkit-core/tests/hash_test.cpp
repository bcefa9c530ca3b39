#include <halvern/hash.hpp>

#include <halvern/config/config.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/panic.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace halvern::hash {
namespace {

std::shared_ptr<context::AppState> app_with_rounds(std::uint32_t rounds) {
    config::Config config;
    config.hashing.rounds = rounds;
    return std::make_shared<context::AppState>(
        context::AppState::Parts{.config = std::make_shared<const config::Config>(std::move(config))});
}

TEST(ConfiguredRounds, ComesFromTheCurrentContextsConfiguration) {
    const std::string tail = "$" + std::string(53, 'a');
    auto app = app_with_rounds(10);
    context::Context::make(app).sync_scope([&] {
        EXPECT_EQ(configured_rounds("test"), 10u);
        EXPECT_FALSE(needs_rehash("$2y$10" + tail));
        EXPECT_TRUE(needs_rehash("$2y$12" + tail));
    });
    EXPECT_THROW((void)configured_rounds("test"), PanicException);
}

}  // namespace
}  // namespace halvern::hash
