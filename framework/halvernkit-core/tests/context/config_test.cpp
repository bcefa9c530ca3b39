#include <halvern/config/config.hpp>
#include <halvern/config/current.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/context/debug.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/panic.hpp>

#include <gtest/gtest.h>

namespace halvern::context {
namespace {

std::shared_ptr<AppState> app_with(std::string url, bool debug) {
    auto config = std::make_shared<config::Config>();
    config->app.url = std::move(url);
    config->app.debug = debug;
    AppState::Parts parts{.config = std::move(config)};
    return std::make_shared<AppState>(std::move(parts));
}

TEST(ContextConfig, RootUrlPrefersTheRequests) {
    auto app = app_with("https://journal.test", false);
    EXPECT_EQ(Context::make(app).root_url(), "https://journal.test");
    RequestScope::Fields fields;
    fields.root_url = "http://127.0.0.1:8080";
    EXPECT_EQ(Context::make(app, std::make_shared<const RequestScope>(std::move(fields))).root_url(),
              "http://127.0.0.1:8080");
}

TEST(ContextConfig, ConfigAndDebugComeFromTheCurrentContext) {
    auto context = Context::make(app_with("https://journal.test", true));
    EXPECT_FALSE(debug_enabled());
    context.sync_scope([&] {
        EXPECT_EQ(config::current(), context.config());
        EXPECT_TRUE(debug_enabled());
    });
    try {
        (void)config::current();
        FAIL() << "no panic";
    } catch (const PanicException& panic) {
        EXPECT_TRUE(panic.message().starts_with("`halvern::config()` can only be used inside the application"));
    }
}

}  // namespace
}  // namespace halvern::context
