#include <halvern/config/config.hpp>
#include <halvern/container/services.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/migrations.hpp>
#include <halvern/db/migrations/refresh.hpp>
#include <halvern/db/migrations/schema_dump.hpp>
#include <halvern/foundation/components.hpp>
#include <halvern/foundation/providers/builtin.hpp>
#include <halvern/model/factory.hpp>

// The register hooks of the areas that are not part of this build yet: each SEAM names what the
// area's own issue registers there.
namespace halvern::foundation::providers {

void ViewServiceProvider::register_(Components& components) const {
    // SEAM(views): the template engine for "html" files, the `halvern` template namespace at the
    // framework's template directory, and the shared view data `errors` and `form_errors`.
    (void)components;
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
    // SEAM(session): the driver's factory over the database manager joins its name.
    components.session_drivers().register_driver("database");
}

void CacheServiceProvider::register_(Components& components) const {
    // SEAM(cache): the commands `cache:clear` and `cache:prune`.
    (void)components;
}

void FeatureServiceProvider::register_(Components& components) const {
    // SEAM(features): the command `feature:purge`, the feature-flag fakes, the flags shared with
    // templates; the boot checks the declared flags' names.
    (void)components;
}

void StorageServiceProvider::register_(Components& components) const {
    // SEAM(storage): the storage manager from the filesystems section and the base path (owned).
    (void)components;
}

void ClientServiceProvider::register_(Components& components) const {
    // SEAM(client): the outgoing HTTP client with the default user agent (owned), its fakes.
    (void)components;
}

void AuthServiceProvider::register_(Components& components) const {
    // SEAM(auth): the social-login fakes, the default password rule (owned).
    (void)components;
}

void EventsServiceProvider::register_(Components& components) const {
    // SEAM(events): the broadcast fakes, the event dispatch hook.
    (void)components;
}

void NotificationsServiceProvider::register_(Components& components) const {
    // SEAM(notifications): the notification and SMS fakes.
    (void)components;
}

void WorkflowServiceProvider::register_(Components& components) const {
    // SEAM(workflows): the workflow fakes.
    (void)components;
}

void ScheduleServiceProvider::register_(Components& components) const {
    // SEAM(schedule): the process fakes.
    (void)components;
}

}  // namespace halvern::foundation::providers
