/*
 * Builds applications from an empty environment through ApplicationBuilder and checks what the
 * build puts into the application state: built-in services, services added by a registration
 * callback, the HTTP settings, and the errors that stop a build. The callback receives the
 * Components and the config, and can set the health path, add ticks or schedule commands. build()
 * then checks the ticks and the schedule, and returns either an application or a BuildError that
 * has a kind and a report. Encryption keys work differently: a bad or missing key still lets the
 * build succeed, and the problem shows only when a Context asks for its encrypter.
 */
#include <halvern/console/commands.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/crypt/base64.hpp>
#include <halvern/crypt/encrypter.hpp>
#include <halvern/foundation/application_builder.hpp>
#include <halvern/foundation/boot/boot.hpp>
#include <halvern/foundation/inspiring/inspiring.hpp>
#include <halvern/foundation/kernel.hpp>
#include <halvern/model/factory.hpp>
#include <halvern/schedule/schedule.hpp>
#include <halvern/task/ticks/ticks.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace halvern::foundation {
namespace {

// Gives each build an explicitly empty set of environment values, which the keyless case at the
// end relies on to find no key.
ApplicationBuilder empty_env() {
    return ApplicationBuilder::configure().with_env(config::env::Env(std::map<std::string, std::string>{}));
}

// A type that no registration provides, used as a tick dependency that can't be met.
struct Unregistered {};

TEST(ServiceRegistration, TheStateHoldsItsBuiltinsAndTheProvidersServices) {
    auto app = empty_env()
                   .with_registration([](Components& components, const config::Config&) {
                       // The value set here is expected later in the HTTP settings, as an optional
                       // holding "/up".
                       components.health_path() = "/up";
                   })
                   .build();
    // gtest evaluates the streamed message only when the assertion fails, so report() is called
    // only when there is an error to read.
    ASSERT_TRUE(app.has_value()) << app.error().report();
    const context::AppState& state = *app->state();
    // Built-ins are reached through builtin<T>(), which must not throw, while registered services
    // come back from services().get<T>() as pointers that are compared against null.
    EXPECT_NO_THROW((void)state.builtin<console::Commands>());
    EXPECT_NO_THROW((void)state.builtin<boot::Boot>());
    EXPECT_NO_THROW((void)state.builtin<task::ticks::Ticking>());
    EXPECT_NE(state.services().get<inspiring::Inspiring>(), nullptr);
    EXPECT_NE(state.services().get<task::ticks::Ticks>(), nullptr);
    // The factories' registry is one value, both registered and built-in.
    EXPECT_EQ(state.services().get<model::factory::Factories>().get(), state.find_builtin<model::factory::Factories>());
    EXPECT_NE(state.find_builtin<model::factory::Factories>(), nullptr);
    EXPECT_EQ(app->http()->settings.health_path, std::optional<std::string>("/up"));
    // Compared by pointer, so the HTTP side must hold the very state the application holds.
    EXPECT_EQ(app->http()->app, app->state());
}

TEST(ServiceRegistration, ATickNeedingAMissingServiceStopsTheBuild) {
    auto app = empty_env()
                   .with_registration([](Components& components, const config::Config&) {
                       // The tick needs Unregistered, so the build fails with Kind::ticks, and the
                       // report names the tick by the label given to named(), not by its first
                       // argument.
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

TEST(ServiceRegistration, TheScheduleIsCheckedAndRegistered) {
    // Each row schedules one command with hourly_at(minute); an empty problem means the build must
    // succeed with that one task.
    struct ScheduleCase {
        const char* line;
        std::uint8_t minute;
        const char* problem;  // empty: the build succeeds
    };
    const ScheduleCase cases[] = {
        {"route:list", 0, ""},
        {"route:list", 75, "the application's schedule is invalid: scheduled task `route:list`: the minute field `75` is out of range 0-59"},
        {"schedule:work", 0, "the application's schedule is invalid: scheduled task `schedule:work`: scheduler commands can't schedule themselves"},
    };
    // Row one builds; minute 75 is outside 0-59; schedule:work is refused because scheduler
    // commands can't schedule themselves.
    for (const ScheduleCase& c : cases) {
        SCOPED_TRACE(c.line);
        auto app = empty_env()
                       .with_registration([c](Components& components, const config::Config&) {
                           components.schedule().command(c.line).hourly_at(c.minute);
                       })
                       .build();
        // The problem string is checked for emptiness by its first character, and a failing report
        // must match it exactly, not only by prefix.
        if (*c.problem == '\0') {
            ASSERT_TRUE(app.has_value()) << app.error().report();
            auto schedule = app->state()->services().get<schedule::Schedule>();
            ASSERT_NE(schedule, nullptr);
            EXPECT_EQ(schedule->tasks().size(), 1u);
        } else {
            ASSERT_FALSE(app.has_value());
            EXPECT_EQ(app.error().kind(), BuildError::Kind::schedule);
            EXPECT_EQ(app.error().report(), c.problem);
        }
    }
}

// Like empty_env but with given variables, used to vary APP_KEY, APP_CIPHER and APP_PREVIOUS_KEYS.
ApplicationBuilder builder_with_env(std::map<std::string, std::string> values) {
    return ApplicationBuilder::configure().with_env(config::env::Env(std::move(values)));
}

// Returns "ok" when the state yields an encrypter and the key error's text otherwise, so key
// problems are compared as plain strings.
std::string encrypter_text(const Application& app) {
    auto encrypter = context::Context::make(app.state()).encrypter();
    return encrypter ? std::string("ok") : encrypter.error().to_string();
}

TEST(ServiceRegistration, TheStateKeepsTheEncrypterOrTheKeyErrorWithoutFailingTheBuild) {
    // 32 bytes of 'k', base64-encoded behind the "base64:" prefix; the short_cipher case shows
    // these 32 bytes reported against aes-128-cbc's 16.
    const std::string key32 = "base64:" + crypt::base64::encode(std::string(32, 'k'));
    const std::string command = crypt::key_generate_command();

    // A previous key of 32 raw characters without the prefix is accepted next to the current key,
    // which makes two keys in all.
    auto good = builder_with_env({{"APP_KEY", key32}, {"APP_PREVIOUS_KEYS", std::string(32, 'p')}}).build();
    ASSERT_TRUE(good.has_value()) << good.error().report();
    EXPECT_EQ(encrypter_text(*good), "ok");
    EXPECT_EQ(context::Context::make(good->state()).encrypter()->keys().size(), 2u);

    // The key is well formed but too long for the chosen cipher, and the build still succeeds.
    auto short_cipher = builder_with_env({{"APP_KEY", key32}, {"APP_CIPHER", "aes-128-cbc"}}).build();
    ASSERT_TRUE(short_cipher.has_value()) << short_cipher.error().report();
    EXPECT_EQ(encrypter_text(*short_cipher), "the application encryption key is 32 bytes, but aes-128-cbc needs 16; run `" +
                                                 command + "` to create a new one");

    // The second previous key fails; the error counts keys from 1 and names aes-256-cbc, since
    // APP_CIPHER isn't set in this case.
    auto bad_previous = builder_with_env({{"APP_KEY", key32}, {"APP_PREVIOUS_KEYS", key32 + ",base64:nope"}}).build();
    ASSERT_TRUE(bad_previous.has_value()) << bad_previous.error().report();
    const auto error = context::Context::make(bad_previous->state()).encrypter().error();
    EXPECT_TRUE(error.to_string().starts_with("key 2 of `APP_PREVIOUS_KEYS` isn't a valid aes-256-cbc key"));
    EXPECT_TRUE(error.is<crypt::KeyError>());
    // type() gives the fully qualified C++ name of the error's type.
    EXPECT_EQ(error.type(), "halvern::crypt::KeyError");

    // With no APP_KEY at all the build still succeeds, and the error suggests the command from
    // key_generate_command().
    auto keyless = empty_env().build();
    ASSERT_TRUE(keyless.has_value()) << keyless.error().report();
    EXPECT_EQ(encrypter_text(*keyless),
              "no application encryption key has been specified; run `" + command + "` to create one");
}

}  // namespace
}  // namespace halvern::foundation
