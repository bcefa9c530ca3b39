#include <halvern/console/commands.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/foundation/application_builder.hpp>
#include <halvern/foundation/boot/boot.hpp>
#include <halvern/foundation/inspiring/inspiring.hpp>
#include <halvern/foundation/kernel.hpp>
#include <halvern/task/ticks/ticks.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace halvern::foundation {
namespace {

ApplicationBuilder empty_env() {
    return ApplicationBuilder::configure().with_env(config::env::Env(std::map<std::string, std::string>{}));
}

struct Unregistered {};

TEST(ServiceRegistration, TheStateHoldsItsBuiltinsAndTheProvidersServices) {
    auto app = empty_env()
                   .with_registration([](Components& components, const config::Config&) {
                       components.health_path() = "/up";
                   })
                   .build();
    ASSERT_TRUE(app.has_value()) << app.error().report();
    const context::AppState& state = *app->state();
    EXPECT_NO_THROW((void)state.builtin<console::Commands>());
    EXPECT_NO_THROW((void)state.builtin<boot::Boot>());
    EXPECT_NO_THROW((void)state.builtin<task::ticks::Ticking>());
    EXPECT_NE(state.services().get<inspiring::Inspiring>(), nullptr);
    EXPECT_NE(state.services().get<task::ticks::Ticks>(), nullptr);
    EXPECT_EQ(app->http()->settings.health_path, std::optional<std::string>("/up"));
    EXPECT_EQ(app->http()->app, app->state());
}

TEST(ServiceRegistration, ATickNeedingAMissingServiceStopsTheBuild) {
    auto app = empty_env()
                   .with_registration([](Components& components, const config::Config&) {
                       components.ticks().push_back(
                           task::ticks::Tick("tick", []() -> task::Task<Result<>> { co_return Result<>{}; })
                               .named("prune")
                               .every(std::chrono::seconds(1))
                               .needs<Unregistered>());
                   })
                   .build();
    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error().kind(), BuildError::Kind::ticks);
    EXPECT_TRUE(app.error().report().starts_with("the application's ticks are invalid: "));
    EXPECT_NE(app.error().report().find("the tick `prune`"), std::string::npos) << app.error().report();
}

}  // namespace
}  // namespace halvern::foundation
