/*
 * Tests provider registration: the built-in provider list and its order, what the built-ins
 * register, and how validate runs provider register_ hooks and builder registration callbacks.
 * Each provider hook runs with the Components owner set to its entry's name, and builder callbacks
 * run with no owner. A type registered as owned by two parties fails the build and names both. An
 * insert from a builder callback replaces a provider's value without error.
 */
#include <halvern/auth/social/drivers.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/foundation/application_builder.hpp>
#include <halvern/foundation/inspiring/inspiring.hpp>
#include <halvern/foundation/providers/builtin.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace halvern::foundation {
namespace {

// Registers the quote list again, as a second owner of it.
class QuotesProvider final : public provider::ServiceProvider {
public:
    void register_(Components& components) const override {
        components.register_owned(std::make_shared<inspiring::Inspiring>(inspiring::Inspiring::builtin()));
    }
};

class OrderProvider final : public provider::ServiceProvider {
public:
    explicit OrderProvider(std::vector<std::string>* calls) : calls_(calls) {}
    // Records the owner the hook runs under, or `none` when no owner is set.
    void register_(Components& components) const override {
        calls_->push_back(std::string(components.owner().value_or("none")));
    }

private:
    std::vector<std::string>* calls_;
};

// Pins the thirteen built-in entries by type name and in their order.
TEST(BuiltinProviders, ThirteenInTheirFixedOrder) {
    std::vector<std::string_view> names;
    for (const provider::Entry& entry : providers::builtin()) names.push_back(entry.type_name);
    EXPECT_EQ(names, (std::vector<std::string_view>{
                         "halvern::foundation::providers::ConsoleServiceProvider",
                         "halvern::foundation::providers::ViewServiceProvider",
                         "halvern::foundation::providers::DatabaseServiceProvider",
                         "halvern::foundation::providers::DatabaseSessionServiceProvider",
                         "halvern::foundation::providers::CacheServiceProvider",
                         "halvern::foundation::providers::FeatureServiceProvider",
                         "halvern::foundation::providers::StorageServiceProvider",
                         "halvern::foundation::providers::ClientServiceProvider",
                         "halvern::foundation::providers::AuthServiceProvider",
                         "halvern::foundation::providers::EventsServiceProvider",
                         "halvern::foundation::providers::NotificationsServiceProvider",
                         "halvern::foundation::providers::WorkflowServiceProvider",
                         "halvern::foundation::providers::ScheduleServiceProvider",
                     }));
}

TEST(BuiltinProviders, RegisterTheQuoteListTheDatabaseManagerAndTheDatabaseSessionDriver) {
    // No callbacks and only the built-ins, so everything checked below comes from the built-in
    // providers.
    auto components = validate({}, providers::builtin(), config::Config{});
    ASSERT_TRUE(components.has_value()) << components.error().report();
    EXPECT_TRUE(components->has<inspiring::Inspiring>());
    EXPECT_TRUE(components->session_drivers().contains("database"));
    EXPECT_TRUE(components->has<db::DatabaseManager>());
    EXPECT_TRUE(components->has<auth::social::fake::Fakes>());
    EXPECT_TRUE(components->has<auth::social::drivers::Registered>());
    EXPECT_TRUE(components->has<auth::social::SocialLogin>());
}

TEST(ProviderRegistration, EachHookRunsUnderItsProvidersNameInListOrder) {
    std::vector<std::string> calls;
    auto order = std::make_shared<OrderProvider>(&calls);
    // The same instance under two names; the calls show each hook runs under its entry's name, not
    // its type, and in list order.
    provider::Entries providers{{"first", order}, {"second", order}};
    bool registration_ran = false;
    auto components = validate({[&](Components& components, const config::Config&) {
                                   // True only if the callback ran and saw no owner set.
                                   registration_ran = !components.owner().has_value();
                               }},
                               providers, config::Config{});
    ASSERT_TRUE(components.has_value()) << components.error().report();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(registration_ran);
}

TEST(ProviderRegistration, AddedProvidersComeAfterTheBuiltinOnes) {
    std::vector<std::string> calls;
    auto app = ApplicationBuilder::configure()
                   .with_env(config::env::Env(std::map<std::string, std::string>{}))
                   .with_provider({"added", std::make_shared<OrderProvider>(&calls)})
                   .with_registration([&](Components&, const config::Config&) { calls.push_back("registration"); })
                   .build();
    ASSERT_TRUE(app.has_value()) << app.error().report();
    // Built-in providers never touch calls, so only the added provider's hook and then the
    // builder's callback appear, in that order.
    EXPECT_EQ(calls, (std::vector<std::string>{"added", "registration"}));
}

TEST(ProviderRegistration, AnInvalidEnvironmentStopsTheBuildBeforeAnyHook) {
    std::vector<std::string> calls;
    auto app = ApplicationBuilder::configure()
                   .with_env(config::env::Env(std::map<std::string, std::string>{{"APP_DEBUG", "maybe"}}))
                   .with_provider({"added", std::make_shared<OrderProvider>(&calls)})
                   .build();
    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error().kind(), BuildError::Kind::env);
    // The environment error is returned before any provider register_ hook runs.
    EXPECT_TRUE(calls.empty());
}

TEST(ProviderRegistration, ATypeRegisteredByTwoProvidersNamesBoth) {
    auto app = ApplicationBuilder::configure()
                   .with_env(config::env::Env(std::map<std::string, std::string>{}))
                   .with_provider({"app::QuotesProvider", std::make_shared<QuotesProvider>()})
                   .build();
    ASSERT_FALSE(app.has_value());
    // The report names the first owner, the built-in Console provider, and then the added provider
    // by its entry name.
    EXPECT_EQ(app.error().report(),
              "the application's services are invalid:\n"
              "  - `halvern::foundation::inspiring::Inspiring` is registered by both "
              "`halvern::foundation::providers::ConsoleServiceProvider` and `app::QuotesProvider`");
}

TEST(ProviderRegistration, TheBuildersRegistrationReplacesAProvidersValueSilently) {
    auto mine = std::make_shared<inspiring::Inspiring>(inspiring::Inspiring::make({"mine"}).value());
    // Uses insert rather than register_owned, so no ownership conflict arises with the built-in
    // provider.
    auto components = validate({[mine](Components& components, const config::Config&) { components.insert(mine); }},
                               providers::builtin(), config::Config{});
    ASSERT_TRUE(components.has_value()) << components.error().report();
    const auto& slots = components->services().slots();
    // Finds the Inspiring slot by type and checks that it holds exactly the builder's instance, so
    // the provider's value was replaced.
    auto quotes = std::find_if(slots.begin(), slots.end(), [](const container::services::Slot& slot) {
        return slot.id.type() == typeid(inspiring::Inspiring);
    });
    ASSERT_NE(quotes, slots.end());
    EXPECT_EQ(std::get<container::services::Instance>(quotes->kind).value.pointer, mine);
}

}  // namespace
}  // namespace halvern::foundation
