#include <halvern/auth/social/drivers.hpp>
#include <halvern/broadcast/fake.hpp>
#include <halvern/cache/commands.hpp>
#include <halvern/config/config.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/migrations.hpp>
#include <halvern/db/migrations/refresh.hpp>
#include <halvern/db/migrations/schema_dump.hpp>
#include <halvern/event/dispatch.hpp>
#include <halvern/feature/check.hpp>
#include <halvern/feature/middleware.hpp>
#include <halvern/feature/provider.hpp>
#include <halvern/foundation/components.hpp>
#include <halvern/workflow/fake.hpp>
#include <halvern/workflow/url.hpp>
#include <halvern/foundation/providers/builtin.hpp>
#include <halvern/http/client/service.hpp>
#include <halvern/model/factory.hpp>
#include <halvern/model/lifecycle/dispatch.hpp>
#include <halvern/notification/fake.hpp>
#include <halvern/schedule/process_fake.hpp>
#include <halvern/session/database.hpp>
#include <halvern/sms/fake.hpp>
#include <halvern/storage/manager.hpp>
#include <halvern/validation/passwords.hpp>
#include <halvern/view/config.hpp>
#include <halvern/view/framework_views.hpp>
#include <halvern/view/jinja/engine.hpp>

#include <mutex>

// The register hooks of the areas that are not part of this build yet: each SEAM names what the
// area's own issue registers there.
namespace halvern::foundation::providers {
namespace {

task::Task<Result<>> forward_model_event(model::lifecycle::AnyEvent event, std::source_location location) {
    auto context = context::Context::current_for("halvern::event::dispatch()", location);
    const event::Dispatch& hook = context.app().builtin<event::Dispatch>();
    event::EventType type{event.type_name(), event.type()};
    return hook.run(type, event::SharedEvent(event.type(), event.value()), location);
}

}  // namespace

void ViewServiceProvider::register_(Components& components) const {
    view::config::Views& views = components.views();
    views.engine("html", std::make_shared<view::jinja::JinjaEngine>());
    views.namespace_("halvern", view::config::ViewLocation{view::framework_views()});
    view::config::share_value(views, "errors", json::Value(json::Object{}));
    view::config::share_value(views, "form_errors", json::Value(json::Object{}));
}

void DatabaseServiceProvider::register_(Components& components) const {
    const config::Config& config = components.config();
    components.register_owned(db::DatabaseManager::make(config.app.base_path, config.database));
    // The password cache of the model factories; the build also makes it a built-in.
    components.register_owned(std::make_shared<model::factory::Factories>());
}

task::Task<Result<>> DatabaseServiceProvider::boot(std::shared_ptr<container::services::Services> services) const {
    namespace refresh = db::migrations::refresh;
    if (!services->has<refresh::RefreshDatabase>()) co_return Result<>{};
    auto manager = co_await services->resolve<db::DatabaseManager>();
    if (!manager) co_return std::unexpected(std::move(manager).error());
    auto migrations = co_await services->resolve<db::migrations::Migrations>();
    if (!migrations) co_return std::unexpected(std::move(migrations).error());
    auto dumps = co_await services->resolve<db::migrations::schema_dump::SchemaDumps>();
    if (!dumps) co_return std::unexpected(std::move(dumps).error());
    std::optional<db::seeders::SeederEntry> seed_once;
    if (auto once = services->get<refresh::SeedOnce>()) seed_once = once->seeder;
    co_return co_await refresh::prepare_test_database(std::move(*manager), std::move(*migrations), std::move(*dumps),
                                                      std::move(seed_once));
}

void DatabaseSessionServiceProvider::register_(Components& components) const {
    components.session_drivers().register_driver("database", &session::database::DatabaseStore::make);
}

void CacheServiceProvider::register_(Components& components) const {
    cache::commands::register_commands(components.commands());
}

void FeatureServiceProvider::register_(Components& components) const {
    components.commands().register_command<feature::provider::Purge>();
    components.register_owned(std::make_shared<feature::Fakes>());
    feature::middleware::add_template_function(components.views());
}

task::Task<Result<>> FeatureServiceProvider::boot(std::shared_ptr<container::services::Services> services) const {
    return feature::provider::boot(std::move(services));
}

void StorageServiceProvider::register_(Components& components) const {
    // Nothing is built or opened here: each disk is built on its first request.
    const config::Config& config = components.config();
    components.register_owned(storage::StorageManager::from_config(config.filesystems, config.app.base_path));
}

void ClientServiceProvider::register_(Components& components) const {
    // The outgoing HTTP client with the default user agent; its fakes are a built-in of the state.
    components.register_owned(std::make_shared<http::client::Client>(http::client::Client::make()));
}

void AuthServiceProvider::register_(Components& components) const {
    // Social login's fakes, empty until a test puts drivers in them.
    components.register_owned(std::make_shared<auth::social::fake::Fakes>());
    components.register_owned(std::make_shared<validation::passwords::PasswordRule>(
        validation::passwords::PasswordRule::min_length(8)));
}

void EventsServiceProvider::register_(Components& components) const {
    components.builtins().insert(std::make_shared<broadcast::fake::BroadcastFakes>());
    components.builtins().insert(std::make_shared<event::Dispatch>(event::Dispatch{&event::dispatch_hooked}));
    // Model lifecycle events go to the dispatcher of the application whose context writes the
    // model, so two applications in one process keep their listeners apart.
    static std::once_flag forwarding;
    std::call_once(forwarding, [] { model::lifecycle::install_dispatcher(&forward_model_event); });
}

void NotificationsServiceProvider::register_(Components& components) const {
    // Empty until a test installs a recording: then messages are recorded, not queued.
    components.register_owned(std::make_shared<sms::fake::Fakes>());
    components.register_owned(std::make_shared<notification::fake::Fakes>());
}

void WorkflowServiceProvider::register_(Components& components) const {
    components.builtins().insert(std::make_shared<workflow::fake::WorkflowFakes>());
    // The resume endpoint answers outside parties: no session, no CSRF check.
    components.routes().none(&workflow::url::routes);
}

void ScheduleServiceProvider::register_(Components& components) const {
    // The process fake, empty until a test fills it: then children are recorded, not started.
    components.builtins().insert(std::make_shared<schedule::fake::ProcessFake>());
}

}  // namespace halvern::foundation::providers
