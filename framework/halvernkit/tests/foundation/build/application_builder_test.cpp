/*
 * Tests how ApplicationBuilder turns an explicit environment map into either an application or a
 * BuildError whose formatted text is the report. The map is optionally patched by overrides, and
 * providers and config callbacks then adjust the config before build returns. The cases cover a
 * valid value, an invalid boolean, an override winning over the base map, the order in which
 * providers and callbacks run, and a callback whose recorded problem stops the build.
 */
#include <halvern/foundation/application_builder.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace halvern::foundation {
namespace {

// Wraps an explicit map as the environment, so each test's values are exactly the ones it passes.
config::env::Env env_of(std::map<std::string, std::string> values) { return config::env::Env(std::move(values)); }

// Logs each configure call into a vector the test owns and overwrites the app name, so a test can
// see when it ran and what later config callbacks observe; the vector must outlive the build.
class RecordingProvider final : public provider::ServiceProvider {
public:
    explicit RecordingProvider(std::vector<std::string>* calls) : calls_(calls) {}
    void configure(config::Config& config, config::env::Reading&) const override {
        calls_->push_back("provider");
        config.app.name = "from provider";
    }

private:
    std::vector<std::string>* calls_;
};

TEST(ApplicationBuild, ValidEnvironmentBuilds) {
    auto app = ApplicationBuilder::configure().with_env(env_of({{"APP_DEBUG", "true"}})).build();
    ASSERT_TRUE(app.has_value()) << fmt::format("{}", app.error());
    EXPECT_TRUE(app->config()->app.debug);
}

TEST(ApplicationBuild, InvalidValueGivesTheEnvironmentReport) {
    auto app = ApplicationBuilder::configure().with_env(env_of({{"APP_DEBUG", "maybe"}})).build();
    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(fmt::format("{}", app.error()),
              "the environment is invalid:\n"
              "  - `APP_DEBUG` is set to `maybe`, which is invalid: provided string was not `true` or `false`");
}

TEST(ApplicationBuild, OverridesReplaceTheEnvironment) {
    // The base map holds an invalid boolean, yet the build passes, so the override's `false` is
    // read in place of `maybe`.
    auto app = ApplicationBuilder::configure()
                   .with_env(env_of({{"APP_DEBUG", "maybe"}}))
                   .with_env_overrides({{"APP_DEBUG", "false"}})
                   .build();
    ASSERT_TRUE(app.has_value()) << fmt::format("{}", app.error());
    EXPECT_FALSE(app->config()->app.debug);
}

TEST(ApplicationBuild, ProvidersConfigureBeforeCallbacks) {
    std::vector<std::string> calls;
    // The callback is chained before the provider yet sees the provider's app name, so providers
    // configure first and callbacks see their result.
    auto app = ApplicationBuilder::configure()
                   .with_env(env_of({}))
                   .with_config([&](config::Config& config, const config::env::Env&) {
                       calls.push_back("callback:" + config.app.name);
                   })
                   .with_provider({"RecordingProvider", std::make_shared<RecordingProvider>(&calls)})
                   .build();
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(calls, (std::vector<std::string>{"provider", "callback:from provider"}));
}

TEST(ApplicationBuild, CallbackProblemsStopTheBuild) {
    auto app = ApplicationBuilder::configure()
                   .with_env(env_of({}))
                   .with_config([](config::Config&, config::env::Reading& env) {
                       // A problem recorded through Reading is reported as an environment error,
                       // with the message shown verbatim as one list item.
                       env.record_invalid("JOURNAL_MODE", "`JOURNAL_MODE` is wrong");
                   })
                   .build();
    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(fmt::format("{}", app.error()), "the environment is invalid:\n  - `JOURNAL_MODE` is wrong");
}

}  // namespace
}  // namespace halvern::foundation
