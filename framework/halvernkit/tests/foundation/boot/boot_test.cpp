/*
 * Tests application boot. Providers run once, in registration order, however many times `boot` is
 * awaited. A failure stops later providers and callbacks and is returned again to later callers. A
 * panic in a boot callback becomes the cause of the boot error. Configuration checks either fail
 * the boot or log warnings during it. `Counting` appends its name to a shared list so tests can
 * see order and count, and `boot_twice` awaits `boot` twice on one application to compare the two
 * results.
 */
#include <halvern/foundation/boot/boot.hpp>

#include "support/foundation/test_application.hpp"

#include <halvern/context/app_state.hpp>
#include <halvern/crypt/base64.hpp>
#include <halvern/foundation/application_builder.hpp>
#include <halvern/trace/capture.hpp>
#include <halvern/panic.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halvern::foundation::boot {
namespace {

// A provider that counts its boots and fails when told to.
class Counting final : public provider::ServiceProvider {
public:
    // `booted` is shared with the test, which reads it after boot to see which providers ran and
    // in what order.
    Counting(std::shared_ptr<std::vector<std::string>> booted, std::string name, bool fails = false)
        : booted_(std::move(booted)), name_(std::move(name)), fails_(fails) {}

    task::Task<Result<>> boot(std::shared_ptr<container::services::Services>) const override {
        booted_->push_back(name_);
        // The name is recorded before failing, so a failing provider still appears in the list.
        if (fails_) co_return std::unexpected(error::Error::msg("the disk is full"));
        co_return Result<>{};
    }

private:
    std::shared_ptr<std::vector<std::string>> booted_;
    std::string name_;
    bool fails_;
};

provider::Entry entry(std::string_view type_name, std::shared_ptr<provider::ServiceProvider> provider) {
    return provider::Entry{type_name, std::move(provider)};
}

// The second await shows what a caller gets once the first boot has finished.
task::Task<std::pair<Result<>, Result<>>> boot_twice(Application application) {
    auto first = co_await application.boot();
    auto second = co_await application.boot();
    co_return std::pair{std::move(first), std::move(second)};
}

TEST(Boot, RunsTheProvidersOnceInOrderForEveryCaller) {
    auto booted = std::make_shared<std::vector<std::string>>();
    auto application = testkit::application(
        {.providers = {entry("a::First", std::make_shared<Counting>(booted, "first")),
                       entry("a::Second", std::make_shared<Counting>(booted, "second"))}});
    auto [first, second] = testkit::run(boot_twice(application));
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    // Each provider appears exactly once even though `boot` was awaited twice.
    EXPECT_EQ(*booted, (std::vector<std::string>{"first", "second"}));
}

TEST(Boot, AFailingProviderStopsTheBootAndIsNamed) {
    auto booted = std::make_shared<std::vector<std::string>>();
    auto callback_ran = std::make_shared<std::atomic<bool>>(false);
    BootCallback callback = [callback_ran](std::shared_ptr<container::services::Services>) -> task::Task<Result<>> {
        callback_ran->store(true);
        co_return Result<>{};
    };
    auto application = testkit::application(
        {.providers = {entry("a::Broken", std::make_shared<Counting>(booted, "broken", true)),
                       entry("a::Later", std::make_shared<Counting>(booted, "later"))},
         .boot_callbacks = {callback}});
    auto [first, second] = testkit::run(boot_twice(application));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().to_string(), "booting `a::Broken` failed: the disk is full");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), first.error().to_string());
    // `later` never boots, and the callback never runs, so nothing after the failing provider is
    // reached.
    EXPECT_EQ(*booted, std::vector<std::string>{"broken"});
    EXPECT_FALSE(callback_ran->load());
}

TEST(Boot, APanickingCallbackFailsTheBootWithThePanicAsItsCause) {
    BootCallback callback = [](std::shared_ptr<container::services::Services>) -> task::Task<Result<>> {
        halvern::panic("no quotes left");
        co_return Result<>{};
    };
    auto application = testkit::application({.boot_callbacks = {callback}});
    auto [outcome, again] = testkit::run(boot_twice(application));
    ASSERT_FALSE(outcome);
    // The outer message is generic; the panic text shows up only in the error chain.
    EXPECT_EQ(outcome.error().to_string(), "booting the application failed");
    EXPECT_NE(outcome.error().to_chain_string().find("no quotes left"), std::string::npos)
        << outcome.error().to_chain_string();
}

// `array` is not a defined cache store, so the boot fails and the error points to `memory`
// instead.
TEST(Boot, AnUndefinedDefaultCacheStoreFailsTheBoot) {
    config::Config config;
    config.cache.default_ = "array";
    auto application = testkit::application({.config = config});
    auto [outcome, again] = testkit::run(boot_twice(application));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_chain_string(),
              "booting the application failed: default cache store `array` isn't defined; use `memory` for the "
              "in-memory store");
}

// The boot handle is taken from the application state, then the application is dropped. `ensure`
// reports that instead of booting.
TEST(Boot, ABootWhoseApplicationIsGoneSaysSo) {
    std::optional<Application> application = testkit::application();
    Boot boot = application->state()->builtin<Boot>();
    application.reset();
    auto outcome = testkit::run(boot.ensure());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), "the application was dropped before it booted");
}

TEST(Boot, WarnsWhenTheKeyIsAPassphraseWithoutShowingIt) {
    // Two keys: 32 plain characters, and 32 bytes encoded with a `base64:` prefix. Only the plain
    // one must warn.
    for (const std::string& key : {std::string(32, 'p'), "base64:" + crypt::base64::encode(std::string(32, 'k'))}) {
        auto application = ApplicationBuilder::configure()
                               .with_env(config::env::Env(std::map<std::string, std::string>{{"APP_KEY", key}}))
                               .build();
        ASSERT_TRUE(application.has_value()) << application.error().report();
        trace::fakes::Capture capture;
        ASSERT_TRUE(testkit::run(application->boot()));
        const auto warnings = capture.events("halvern::crypt");
        if (key.starts_with("base64:")) {
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].level, trace::Level::warn);
        EXPECT_TRUE(warnings[0].message().starts_with("`APP_KEY` has no `base64:` prefix")) << warnings[0].message();
        // The warning must not contain the key itself.
        EXPECT_EQ(warnings[0].message().find(key), std::string::npos);
    }
}

TEST(Boot, WarnsWhenDebugIsOnInProduction) {
    struct Case {
        std::string environment, debug;
        bool warns;
    };
    // Only production with debug set to "true" warns; the other two combinations log nothing under
    // `halvern::errors`.
    const Case cases[] = {{"production", "true", true}, {"production", "false", false}, {"local", "true", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment + " " + c.debug);
        auto application = ApplicationBuilder::configure()
                               .with_env(config::env::Env(std::map<std::string, std::string>{
                                   {"APP_ENV", c.environment}, {"APP_DEBUG", c.debug}}))
                               .build();
        ASSERT_TRUE(application.has_value()) << application.error().report();
        trace::fakes::Capture capture;
        ASSERT_TRUE(testkit::run(application->boot()));
        const auto warnings = capture.events("halvern::errors");
        ASSERT_EQ(warnings.size(), c.warns ? 1u : 0u);
        if (c.warns) {
            EXPECT_TRUE(warnings[0].message().starts_with("`APP_DEBUG` is on in production"));
        }
    }
}

}  // namespace
}  // namespace halvern::foundation::boot
