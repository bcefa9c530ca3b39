/*
 * Tests the feature service provider through a full application build. `build` configures an
 * application from an explicit environment map. When asked, it also registers a `vault` store
 * driver whose build always fails. The first test boots with the `memory` store and finds the
 * fakes, the store and the `feature:purge` command registered. The second checks that a store
 * failure becomes a boot error naming both the provider and the store.
 */
#include <halvern/feature/provider.hpp>

#include <halvern/config/env.hpp>
#include <halvern/container/services.hpp>
#include <halvern/feature/check.hpp>
#include <halvern/feature/store/drivers.hpp>
#include <halvern/feature/store/store.hpp>
#include <halvern/foundation/application_builder.hpp>
#include <halvern/foundation/components.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

#include <map>

namespace halvern::feature::provider {
namespace {

// A driver whose store can't be built.
class BrokenDriver final : public store::Driver {
public:
    // Always fails, so the provider's boot receives this error from building the store.
    task::Task<Result<store::FlagStorePtr>> build(container::services::Builder) const override {
        co_return std::unexpected(error::Error::msg("the vault is sealed"));
    }
};

std::expected<foundation::Application, foundation::BuildError> build(std::map<std::string, std::string> env,
                                                                     bool broken_driver = false) {
    auto builder = foundation::ApplicationBuilder::configure().with_env(config::env::Env(std::move(env)));
    if (broken_driver) {
        // The driver is registered before `build`, so `FEATURE_STORE=vault` resolves to it.
        builder = std::move(builder).with_registration([](foundation::Components& components, const config::Config&) {
            components.feature_stores().register_driver("vault", std::make_shared<BrokenDriver>());
        });
    }
    return std::move(builder).build();
}

TEST(FeatureProvider, RegistersTheCommandTheFakesAndBuildsTheStoreAtBoot) {
    auto application = build({{"FEATURE_STORE", "memory"}});
    ASSERT_TRUE(application.has_value()) << application.error().report();
    ASSERT_TRUE(testkit::run(application->boot()));
    EXPECT_NE(application->state()->services().get<Fakes>(), nullptr);
    EXPECT_NE(application->state()->services().get<store::Store>(), nullptr);
    EXPECT_NE(application->state()->builtin<halvern::console::Commands>().find("feature:purge"), nullptr);
}

TEST(FeatureProvider, AStoreThatCantBeBuiltFailsTheBoot) {
    // Building the application succeeds. The store error shows up only when `boot` runs, since the
    // store is built at boot.
    auto application = build({{"FEATURE_STORE", "vault"}}, true);
    ASSERT_TRUE(application.has_value()) << application.error().report();
    auto booted = testkit::run(application->boot());
    ASSERT_FALSE(booted);
    EXPECT_EQ(booted.error().to_string(),
              "booting `halvern::foundation::providers::FeatureServiceProvider` failed: building "
              "`halvern::feature::store::Store`, registered by the application, failed: the vault is sealed");
}

}  // namespace
}  // namespace halvern::feature::provider
