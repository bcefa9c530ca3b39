/*
 * Builds and checks the Components before the application exists. validate runs each provider's
 * register_ under its type name as owner, then the app package's start-up declarations, then the
 * caller's registrations, and finally check_components. check_components stops at the first
 * failing step and returns its BuildError. Once a part passes its check, many steps move it out of
 * the Components into a shared object that is inserted back. The order of steps therefore matters,
 * because later steps and register_services read what earlier steps inserted.
 */
#include <halvern/foundation/validate.hpp>

#include <halvern/auth/social/drivers.hpp>
#include <halvern/db/migrations/refresh.hpp>
#include <halvern/http/middleware/cors.hpp>
#include <halvern/sms/sms.hpp>
#include <halvern/task/ticks/ticks.hpp>

#include "foundation/checks/checks.hpp"

#include <optional>
#include <utility>
#include <string>

namespace halvern::foundation {
namespace {

using Kind = BuildError::Kind;

// The package whose start-up declarations are the application's own.
constexpr std::string_view kAppPackage = "app";

// Everything discovered here is recorded under the app owner. The owner is reset to none at the
// end, so later registrations aren't attributed to the app package.
void take_app_declarations(Components& components) {
    components.set_owner(kAppPackage);
    // SEAM(registrations): the registration functions "app" declared at start-up run here, once
    // per package (`Components::mark_package_ran`), each under the owner name it gives.
    components.mark_package_ran(kAppPackage);
    // These discoveries run only after every provider has registered (see validate).
    components.dispatcher().discover(kAppPackage);
    components.commands().discover(kAppPackage);
    schedule::define_package(components.schedule(), kAppPackage, components.config());
    auth::pages::collect(kAppPackage, components.auth().registry()->pages(), components.auth().page_problems());
    components.seeders().discover(kAppPackage);
    components.set_owner(std::nullopt);
}

// The social-login drivers combined with the social section; never fails.
std::optional<std::string> social_login(Components& components, const config::Config& config) {
    // First the driver list is registered as it stands, then the SocialLogin built from those same
    // drivers and the config.
    components.insert(std::make_shared<auth::social::drivers::Registered>(components.social_drivers()));
    components.insert(std::make_shared<auth::social::SocialLogin>(
        auth::social::SocialLogin::make(components.social_drivers(), config)));
    // It always reports no problem, which lets this registering step fit the Check signature of
    // check_settings' table.
    return std::nullopt;
}

// Turns a check's optional message into the step result: nullopt passes, and any text becomes a
// BuildError of the given kind.
std::expected<void, BuildError> fail(Kind kind, std::optional<std::string> problem) {
    if (!problem) return {};
    return std::unexpected(BuildError::text(kind, std::move(*problem)));
}

// The configuration's areas, checks 3 to 14.
std::expected<void, BuildError> check_settings(Components& components, const config::Config& config) {
    using Check = std::optional<std::string> (*)(Components&, const config::Config&);
    // Pairs the BuildError kind a failure is filed under with the check that may produce it.
    struct Step {
        Kind kind;
        Check check;
    };
    // The lambdas capture nothing, so they convert to the plain function pointer Check and the
    // table can be static constexpr. Steps run top to bottom. For example, a bad session table
    // stops the run before the cache stores are looked at. Because of this, social_login's inserts
    // happen only when every earlier step has passed.
    static constexpr Step kSteps[] = {
        {Kind::session, [](Components&, const config::Config& c) { return checks::session_table(c); }},
        {Kind::session, [](Components& s, const config::Config& c) { return checks::session_driver(s.session_drivers(), c); }},
        {Kind::features, [](Components& s, const config::Config& c) { return checks::feature_store(s, c); }},
        {Kind::cache, [](Components& s, const config::Config& c) { return checks::cache_stores(s, c); }},
        {Kind::queue, [](Components& s, const config::Config& c) { return checks::queue_drivers(s.queue_drivers(), c); }},
        {Kind::queue, [](Components&, const config::Config& c) { return checks::queue_section(c); }},
        {Kind::workflow, [](Components& s, const config::Config& c) { return checks::workflows(s.workflow_stores(), c); }},
        {Kind::broadcast, [](Components&, const config::Config& c) { return checks::broadcasting(c); }},
        {Kind::mail, [](Components& s, const config::Config& c) { return checks::mail(s, c); }},
        {Kind::sms, [](Components&, const config::Config& c) { return sms::senders_from_config(c); }},
        {Kind::services, [](Components& s, const config::Config& c) { return social_login(s, c); }},
        {Kind::hashing, [](Components&, const config::Config& c) { return checks::hashing(c); }},
        {Kind::cors, [](Components&, const config::Config& c) { return http::middleware::cors::problem(c.cors); }},
    };
    // The first step that reports a problem ends the loop with that step's kind.
    for (const Step& step : kSteps) {
        auto checked = fail(step.kind, step.check(components, config));
        if (!checked) return checked;
    }
    return {};
}

std::expected<void, BuildError> check_database(Components& components, const config::Config& config) {
    // Duplicates are checked before the move below, because afterwards the Components' own
    // migrations are left moved-from.
    if (auto problem = components.migrations().duplicates()) {
        return std::unexpected(BuildError::text(Kind::migrations, std::move(*problem)));
    }
    components.insert(std::make_shared<db::migrations::Migrations>(std::move(components.migrations())));
    components.insert(
        std::make_shared<db::migrations::schema_dump::SchemaDumps>(std::move(components.schema_dumps())));
    // It receives whether RefreshDatabase and SeedOnce were inserted, together with the
    // environment. It returns a whole BuildError rather than text, so its result is passed through
    // as it is.
    if (auto refused = checks::database_refresh(components.has<db::migrations::refresh::RefreshDatabase>(),
                                                components.has<db::migrations::refresh::SeedOnce>(),
                                                config.app.environment)) {
        return std::unexpected(std::move(*refused));
    }
    // Seeders are checked before they move out of the Components, for the same reason as the
    // migrations.
    if (auto problem = components.seeders().check()) {
        return std::unexpected(BuildError::text(Kind::seeders, std::move(*problem)));
    }
    components.insert(std::make_shared<db::seeders::Seeders>(std::move(components.seeders())));
    return {};
}

// The `with_auth` step's problems, then the page marks' and the verification pages' (which
// fail with `Auth`); the registry is registered, and the identity service backed by it.
std::expected<void, BuildError> check_auth(Components& components) {
    auth::AuthConfig& auth = components.auth();
    // Problems from the with_auth step are filed under the services kind and end the check before
    // any page is looked at.
    if (!auth.problems().empty()) return std::unexpected(BuildError::list(Kind::services, std::move(auth.problems())));
    std::vector<std::string> page_problems = std::move(auth.page_problems());
    // The verification pages are checked only when the page marks had no problems. The flag is
    // true only when a session guard exists and requires a verified email.
    if (page_problems.empty()) {
        const std::shared_ptr<const auth::Guard>& guard = auth.registry()->session_guard();
        page_problems = auth::pages::check_verification_pages(auth.registry()->pages(), guard && guard->must_verify_email());
    }
    if (!page_problems.empty()) return std::unexpected(BuildError::list(Kind::auth, std::move(page_problems)));
    components.insert(auth.registry());
    // It is inserted as the Identify interface type, so a lookup by that type finds the
    // registry-backed implementation.
    components.insert(std::shared_ptr<http::identity::Identify>(std::make_shared<auth::RegistryIdentify>(auth.registry())));
    return {};
}

}  // namespace

std::expected<void, BuildError> check_components(Components& components, const config::Config& config) {
    // Service registration problems fail the build before any configuration check runs.
    if (!components.services().problems().empty()) {
        return std::unexpected(BuildError::list(Kind::services, components.services().problems()));
    }
    if (auto settings = check_settings(components, config); !settings) return settings;
    if (auto auth = check_auth(components); !auth) return auth;
    // Session drivers are resolved only after check_settings has passed, which includes its
    // session driver check.
    session::drivers::resolve(components.session_drivers(), config, components.services());
    if (auto commands = components.commands().check(); !commands) {
        return std::unexpected(BuildError::text(Kind::commands, std::move(commands).error()));
    }
    // The schedule moves into a shared Schedule only after the commands check has passed.
    // register_services later checks the schedule against those commands.
    components.insert(std::make_shared<schedule::Schedule>(std::move(components.schedule())));
    // The ticks are validated before they move. After the move, clear puts the Components' ticks
    // into a known empty state.
    if (auto problem = task::ticks::Ticks::validate(components.ticks())) {
        return std::unexpected(BuildError::text(Kind::ticks, std::move(*problem)));
    }
    components.insert(std::make_shared<task::ticks::Ticks>(std::move(components.ticks())));
    components.ticks().clear();
    if (auto database = check_database(components, config); !database) return database;
    // std::exchange moves the dispatcher out and leaves a fresh default Dispatcher in its place in
    // the Components.
    components.insert(std::make_shared<event::Dispatcher>(std::exchange(components.dispatcher(), event::Dispatcher{})));
    return {};
}

std::expected<Components, BuildError> validate(std::vector<Registration> registrations,
                                               const provider::Entries& providers, const config::Config& config) {
    // The Components start from the config, so providers can read it while they register.
    Components components(config);
    for (const provider::Entry& entry : providers) {
        // Each provider registers under its own type name as owner. The owner is reset afterwards
        // so the app declarations start unowned before take_app_declarations sets its own.
        components.set_owner(entry.type_name);
        entry.provider->register_(components);
    }
    components.set_owner(std::nullopt);
    take_app_declarations(components);
    // The caller's registrations run last, after both the providers and the app declarations, and
    // each is given the Components and the config.
    for (Registration& registration : registrations) registration(components, config);
    auto checked = check_components(components, config);
    if (!checked) return std::unexpected(std::move(checked).error());
    // On success the checked Components are returned, holding the shared objects that the checks
    // inserted.
    return components;
}

}  // namespace halvern::foundation
