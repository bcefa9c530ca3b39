/*
 * Checks the `feature()` template function and the `ShareFeatures` middleware. `render_with` can
 * put a parsed JSON object into the current context's `SharedFeatures` local. It then renders a
 * page through an environment built from the view hooks, so each table case checks either a flag's
 * value or the exact error text: nothing shared, a declared flag that wasn't shared, or an unknown
 * name. `shared_for` runs `share_features` on a request that carries the app's services, then
 * writes whatever it put in `SharedFeatures` back as JSON. Whose flags are included depends on the
 * installed identity service.
 */
#include <halvern/feature/middleware.hpp>

#include <halvern/context/context.hpp>
#include <halvern/feature/check.hpp>
#include <halvern/feature/store/memory.hpp>
#include <halvern/feature/store/store.hpp>
#include <halvern/http/identity.hpp>
#include <halvern/http/request.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>
#include <halvern/view/config.hpp>
#include <halvern/view/jinja/lang/context.hpp>
#include <halvern/view/jinja/lang/environment.hpp>

#include "support/flags.hpp"

#include <halvern/testkit/app.hpp>

#include <gtest/gtest.h>

namespace halvern::feature::middleware {
namespace {

namespace lang = view::jinja::lang;

// The expected error whenever no `SharedFeatures` value was set, including a render with no
// current context at all.
constexpr std::string_view kNotShared =
    "`feature()` reads the features `ShareFeatures` shares: add `ShareFeatures<User>()` to the `web` group";

// An environment with the views' hooks, as the view layer makes one.
lang::Environment environment() {
    // Register the template function on a `Views` config, then apply each of its hooks to a fresh
    // environment, so templates can call `feature`.
    view::config::Views views;
    add_template_function(views);
    lang::Environment environment;
    for (const auto& hook : views.hooks()) hook(environment);
    return environment;
}

std::string render(std::string_view source) {
    // Renders with an empty template context, so `feature()` can only reach flags through the
    // current context's `SharedFeatures`. A failed render becomes "error: " plus its detail, the
    // shape `failed` builds for the expected outputs.
    auto rendered = environment().render_source("page", source, lang::Context());
    return rendered ? *rendered : "error: " + rendered.error().detail();
}

task::Task<std::string> render_with(std::optional<std::string> shared, std::string source) {
    if (shared) {
        // `.value()` and `if_object()` assume the case's JSON parses to an object. A case with
        // `std::nullopt` skips this block and leaves `SharedFeatures` unset.
        auto object = json::parse(*shared).value();
        // Dereferences the current context, which exists here only because callers run this task
        // under `app.run`.
        context::Context::try_current()->local<SharedFeatures>()->set(std::move(*object.if_object()));
    }
    co_return render(source);
}

struct FeatureCase {
    std::string_view label;
    std::optional<std::string> shared;
    std::string_view source;
    std::string output;
};

std::string failed(std::string_view message) { return "error: " + std::string(message); }

TEST(FeatureFunction, ReadsTheSharedFlagsOrSaysWhyNot) {
    const FeatureCase cases[] = {
        {"false stays false", R"({"dark_mode": false})", "{{ feature('dark_mode') }}", "false"},
        {"an object's key", R"({"banner": {"text": "hello"}})", "{{ feature('banner').text }}", "hello"},
        {"nothing shared", std::nullopt, "{{ feature('dark_mode') }}", failed(kNotShared)},
        {"nothing shared, undeclared", std::nullopt, "{{ feature('zeta') }}", failed(kNotShared)},
        {"declared, not shared", R"({"banner": 1})", "{{ feature('dark_mode') }}",
         failed("the `dark_mode` flag isn't shared, since `ShareFeatures` shares the user's flags and application-wide "
                "ones")},
        {"a near name isn't corrected", R"({"dark_mode": true})", "{{ feature('dark-mode') }}",
         failed("unknown flag `dark-mode`, did you mean `dark_mode`?")},
        {"unknown", R"({})", "{{ feature('zeta') }}", failed("unknown flag `zeta`")},
    };
    // One app serves every case, so "nothing shared" expecting the not-shared error right after
    // cases that set flags means a run's `SharedFeatures` must not carry into the next `app.run`.
    testkit::App app;
    for (const FeatureCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(app.run(render_with(c.shared, std::string(c.source))), c.output);
    }
}

TEST(FeatureFunction, FailsOutsideTheApplication) {
    EXPECT_EQ(render("{{ feature('dark_mode') }}"), failed(kNotShared));
}

// The identity service of a test: one signed-in user, or a guest.
class FixedIdentity final : public http::identity::Identify {
public:
    // Every `identity` call returns this value: a string for a signed-in user, `std::nullopt` for
    // a guest.
    explicit FixedIdentity(std::optional<std::string> identity) : identity_(std::move(identity)) {}
    task::Task<Result<std::optional<std::string>>> identity(const http::request::Request&) const override {
        co_return identity_;
    }
    // Password checks always fail; these tests only need `identity`.
    task::Task<Result<bool>> verify_password(const http::request::Request&, std::string) const override {
        co_return false;
    }

private:
    std::optional<std::string> identity_;
};

// An empty type whose `type_name` starts the identity string of the user whose flags get shared.
struct User {};

task::Task<std::string> shared_for(const testkit::App& app) {
    http::request::Request request;
    // The app's services ride on the request as an extension, which is how `share_features`
    // reaches the store and identity service the test inserted.
    request.extensions().insert(app.state()->services_ptr());
    [[maybe_unused]] ShareFeatures<User> middleware;
    auto sharing = share_features(request, halvern::type_name<User>());
    auto shared = co_await std::move(sharing);
    // A failure comes back as text, so a mismatch shows its cause in the assertion.
    if (!shared) co_return "error: " + shared.error().to_string();
    // On success, reads the object `share_features` left in the current context and writes it as
    // compact JSON in the order it holds its keys.
    co_return json::write(json::Value(*context::Context::try_current()->local<SharedFeatures>()->get()));
}

TEST(ShareFeatures, SharesTheUsersFlagsAndTheApplicationWideOnes) {
    // Type name plus ":7": the identity that counts as a `User`, and also the scope the flags are
    // seeded under.
    const std::string user = std::string(halvern::type_name<User>()) + ":7";
    // A guest, and an identity of another type, see only `banner`, which the seeding below never
    // writes. The matching user also gets the two flags stored for its scope.
    const std::pair<std::optional<std::string>, std::string_view> cases[] = {
        {std::nullopt, R"({"banner":{"text":"hello"}})"},
        {user, R"({"dark_mode":true,"banner":{"text":"hello"},"rollout":3})"},
        {"app::Admin:7", R"({"banner":{"text":"hello"}})"},
    };
    for (const auto& [identity, want] : cases) {
        SCOPED_TRACE(identity.value_or("guest"));
        // A fresh app per case keeps one case's store and identity out of the next.
        testkit::App app;
        app.insert(std::make_shared<Fakes>());
        auto store = std::make_shared<store::Store>(std::make_unique<store::MemoryStore>());
        app.insert(store);
        app.insert(std::shared_ptr<http::identity::Identify>(std::make_shared<FixedIdentity>(identity)));
        // Values are stored as text ("true", "3") and come back from sharing as JSON `true` and
        // `3`.
        auto seeded = app.run((*store)->set("dark_mode", user, "true"));
        ASSERT_TRUE(seeded);
        auto rollout = app.run((*store)->set("rollout", user, "3"));
        ASSERT_TRUE(rollout);
        EXPECT_EQ(app.run(shared_for(app)), want);
    }
}

}  // namespace
}  // namespace halvern::feature::middleware
