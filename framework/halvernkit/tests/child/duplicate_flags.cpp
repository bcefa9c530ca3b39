// A test binary of its own: it declares one flag name twice, which stops every boot, so it can't
// share a binary with the other tests.

#include <halvern/config/env.hpp>
#include <halvern/feature/declare.hpp>
#include <halvern/foundation/application_builder.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

#include <map>

namespace duplicate_flags {

// `First` and `Second` resolve to opposite constant values. Only their type names matter here,
// since the boot error quotes both.
struct First {
    static halvern::task::Task<halvern::Result<halvern::json::Value>> resolve(std::string_view) {
        co_return halvern::json::Value(true);
    }
};
struct Second {
    static halvern::task::Task<halvern::Result<halvern::json::Value>> resolve(std::string_view) {
        co_return halvern::json::Value(false);
    }
};

}  // namespace duplicate_flags

// Both registrations claim `dark_mode`, which is the collision the boot must reject.
HALVERN_FLAG(duplicate_flags::First, "dark_mode");
HALVERN_FLAG(duplicate_flags::Second, "dark_mode");

namespace {

TEST(FeatureProviderBoot, TwoFlagsOfOneNameStopTheBoot) {
    // The env map selects the in-memory feature store, so building reads no real environment.
    auto application = halvern::foundation::ApplicationBuilder::configure()
                           .with_env(halvern::config::env::Env(std::map<std::string, std::string>{{"FEATURE_STORE", "memory"}}))
                           .build();
    // Building has to succeed, because the duplicate name is only caught when the feature provider
    // boots.
    ASSERT_TRUE(application.has_value()) << application.error().report();
    auto booted = halvern::testkit::run(application->boot());
    ASSERT_FALSE(booted);
    EXPECT_EQ(booted.error().to_string(),
              "booting `halvern::foundation::providers::FeatureServiceProvider` failed: the features "
              "`duplicate_flags::First` and `duplicate_flags::Second` are all named `dark_mode`: give each its own "
              "`HALVERN_FLAG(..)`");
    // The boot failure carries status 500.
    EXPECT_EQ(booted.error().status(), 500);
}

}  // namespace
