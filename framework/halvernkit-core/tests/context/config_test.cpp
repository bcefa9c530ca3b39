/*
 * Checks where a context gets its configuration. `root_url` prefers a request's root URL over the
 * app's configured one. `config::current()` and `debug_enabled()` read whichever context is
 * installed, and `config::current()` panics when none is.
 */
#include <halvern/config/config.hpp>
#include <halvern/config/current.hpp>
#include <halvern/context/debug.hpp>
#include <halvern/panic.hpp>
#include <halvern/testkit/app.hpp>

#include <gtest/gtest.h>

namespace halvern::context {
namespace {

// Builds a test app whose config differs only in its URL and debug flag.
testkit::App app_with(std::string url, bool debug) {
    config::Config config;
    config.app.url = std::move(url);
    config.app.debug = debug;
    return testkit::App(std::move(config));
}

TEST(ContextConfig, RootUrlPrefersTheRequests) {
    auto app = app_with("https://journal.test", false);
    EXPECT_EQ(app.context().root_url(), "https://journal.test");
    RequestScope::Fields fields;
    fields.root_url = "http://127.0.0.1:8080";
    EXPECT_EQ(app.context(std::move(fields)).root_url(), "http://127.0.0.1:8080");
}

// Debug is reported as on only inside `sync_scope`, even though the app has debug enabled.
TEST(ContextConfig, ConfigAndDebugComeFromTheCurrentContext) {
    auto context = app_with("https://journal.test", true).context();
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
