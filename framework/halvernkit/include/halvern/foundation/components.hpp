#pragma once

#include <halvern/auth/registry.hpp>
#include <halvern/auth/social/drivers.hpp>
#include <halvern/cache/drivers.hpp>
#include <halvern/console/commands.hpp>
#include <halvern/container/bindings.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/db/migrations.hpp>
#include <halvern/db/migrations/schema_dump.hpp>
#include <halvern/db/seeders.hpp>
#include <halvern/errors/error_pages.hpp>
#include <halvern/event/dispatcher.hpp>
#include <halvern/feature/store/drivers.hpp>
#include <halvern/head/config.hpp>
#include <halvern/mail/drivers.hpp>
#include <halvern/queue/driver_factory.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/routing/assets.hpp>
#include <halvern/routing/files.hpp>
#include <halvern/schedule/schedule.hpp>
#include <halvern/session/drivers.hpp>
#include <halvern/task/ticks/tick.hpp>
#include <halvern/trace/layer.hpp>
#include <halvern/view/config.hpp>
#include <halvern/workflow/drivers.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::config {
struct Config;
}

namespace halvern::foundation {

/// What the application is made of, filled while it is built: by the providers' register hooks,
/// the application package's start-up declarations and the builder's registrations, then checked
/// area by area. Created fresh by every build and owned by it; not thread-safe.
class Components {
public:
    /// The defaults, made in this order: the pending service registrations, the driver tables
    /// with the framework's own drivers, the routes, the extra log layers, the console commands,
    /// the ticks, the set of packages whose registration functions ran.
    explicit Components(const config::Config& config);

    /// The configuration the application is built with; for the register hooks, which run while
    /// it is built.
    [[nodiscard]] const config::Config& config() const noexcept { return *config_; }

    /// Registers `value` under `T`, remembering the current owner: a type that two owners
    /// register becomes the problem "`{}` is registered by both `{}` and `{}`". Without an owner
    /// it replaces an earlier value silently.
    template <class T>
    void register_owned(std::shared_ptr<T> value) {
        services_.instance(std::move(value));
    }
    /// Registers `value` under `T`, replacing an earlier value, whoever registered it.
    template <class T>
    void insert(std::shared_ptr<T> value) {
        auto owner = services_.registrar();
        services_.set_registrar(std::nullopt);
        services_.instance(std::move(value));
        services_.set_registrar(owner);
    }
    /// Whether a value of type `T` is registered.
    template <class T>
    [[nodiscard]] bool has() const {
        return services_.has<T>();
    }
    /// The owner of the registrations made from now on (a provider's type name, "app"); none for
    /// the application itself. `owner` must outlive the component set.
    void set_owner(std::optional<std::string_view> owner) noexcept { services_.set_registrar(owner); }
    [[nodiscard]] std::optional<std::string_view> owner() const noexcept { return services_.registrar(); }
    /// The pending service registrations, which become the application's container.
    [[nodiscard]] container::bindings::Bindings& services() noexcept { return services_; }
    [[nodiscard]] const container::bindings::Bindings& services() const noexcept { return services_; }

    // The driver tables, each area's own: names to factories or registries of its drivers.
    [[nodiscard]] session::drivers::DriverRegistry& session_drivers() noexcept { return session_drivers_; }
    /// The flag-store drivers, "memory" and "database" to start with; one registered under a
    /// present name replaces it. The build hands them to `feature::store::Store::from_config`.
    [[nodiscard]] feature::store::Drivers& feature_stores() noexcept { return feature_stores_; }
    /// The custom cache drivers, by name.
    [[nodiscard]] cache::drivers::CacheDrivers& cache_stores() noexcept { return cache_stores_; }
    /// The cache check's answer: the drivers the framework's cache manager is built with, or none
    /// when the application registers its own manager.
    [[nodiscard]] std::optional<cache::drivers::CacheDrivers>& cache_setup() noexcept { return cache_setup_; }
    /// The mail drivers, by name: each builds a mailer's transport on its first send. The mailers
    /// check takes them, and the mail manager is built with them.
    [[nodiscard]] mail::drivers::MailDrivers& mail_drivers() noexcept { return mail_drivers_; }
    /// The queue drivers the application registered, by driver name; the queue manager gets them.
    [[nodiscard]] queue::QueueDrivers& queue_drivers() noexcept { return queue_drivers_; }
    /// The workflow store drivers the application registered, by driver name; the manager gets them.
    [[nodiscard]] workflow::drivers::Drivers& workflow_stores() noexcept { return workflow_stores_; }
    /// The social-login drivers: the built-in Google, GitHub and Microsoft, and custom ones.
    [[nodiscard]] auth::social::drivers::Registered& social_drivers() noexcept { return social_drivers_; }

    /// The application's route files, the API prefix and the health page's path.
    [[nodiscard]] routing::files::RouteFiles& routes() noexcept { return routes_; }
    /// The path of the health page ("/up" in the journal); none for no health page.
    [[nodiscard]] std::optional<std::string>& health_path() noexcept { return routes_.health_path; }
    /// The packages whose embedded files are served under "/vendor/".
    [[nodiscard]] std::vector<routing::assets::Package>& vendor_packages() noexcept { return vendor_packages_; }

    /// The global middleware stack, the `web` and `api` groups and the trusted proxies, starting
    /// with the defaults; the application appends to them while it is configured.
    [[nodiscard]] http::middleware::pipeline::MiddlewareGroups& middleware() noexcept { return middleware_; }

    /// Formatting layers the application adds to its logging; moved into the application.
    [[nodiscard]] std::vector<std::unique_ptr<trace::Layer>>& log_layers() noexcept { return log_layers_; }

    /// The authentication set-up the application's `with_auth` step fills: the session guard.
    [[nodiscard]] auth::AuthConfig& auth() noexcept { return auth_; }

    /// The application's error-page renderers, response hooks and the input never flashed.
    [[nodiscard]] errors::PageSettings& error_pages() noexcept { return error_pages_; }
    /// The views being built: engines, namespaces, shared data and hooks. Finished and registered
    /// in the container when the application's services are registered.
    [[nodiscard]] view::config::Views& views() noexcept { return views_; }
    /// The application's head settings; the defaults unless the application sets them.
    [[nodiscard]] head::config::HeadConfig& head_config() noexcept { return head_config_; }

    [[nodiscard]] halvern::console::Commands& commands() noexcept { return commands_; }
    /// The schedule the application's definitions fill; registered as a service by the checks.
    [[nodiscard]] schedule::Schedule& schedule() noexcept { return schedule_; }
    [[nodiscard]] std::vector<task::ticks::Tick>& ticks() noexcept { return ticks_; }
    /// The migrations the application handed over, merged in the order received.
    [[nodiscard]] db::migrations::Migrations& migrations() noexcept { return migrations_; }
    /// The schema dumps the executable carries; none unless the application hands some over.
    [[nodiscard]] db::migrations::schema_dump::SchemaDumps& schema_dumps() noexcept { return schema_dumps_; }
    /// The seeders collected from the packages' declarations.
    [[nodiscard]] db::seeders::Seeders& seeders() noexcept { return seeders_; }

    /// The event dispatcher the application's listeners are loaded into; registered as an instance.
    [[nodiscard]] event::Dispatcher& dispatcher() noexcept { return dispatcher_; }
    /// The built-ins the providers put into the application state being built.
    [[nodiscard]] context::Builtins& builtins() noexcept { return builtins_; }

    /// Records that `package`'s declared registration functions ran; false when they already had.
    bool mark_package_ran(std::string_view package);

private:
    const config::Config* config_;
    view::config::Views views_;
    container::bindings::Bindings services_;
    event::Dispatcher dispatcher_;
    context::Builtins builtins_;
    session::drivers::DriverRegistry session_drivers_;
    feature::store::Drivers feature_stores_ = feature::store::Drivers::defaults();
    cache::drivers::CacheDrivers cache_stores_;
    std::optional<cache::drivers::CacheDrivers> cache_setup_;
    mail::drivers::MailDrivers mail_drivers_;
    queue::QueueDrivers queue_drivers_;
    workflow::drivers::Drivers workflow_stores_;
    auth::social::drivers::Registered social_drivers_ = auth::social::drivers::Registered::builtin();
    routing::files::RouteFiles routes_;
    std::vector<routing::assets::Package> vendor_packages_;
    http::middleware::pipeline::MiddlewareGroups middleware_ = http::middleware::pipeline::MiddlewareGroups::defaults();
    std::vector<std::unique_ptr<trace::Layer>> log_layers_;
    errors::PageSettings error_pages_;
    head::config::HeadConfig head_config_;
    auth::AuthConfig auth_;
    halvern::console::Commands commands_;
    schedule::Schedule schedule_;
    std::vector<task::ticks::Tick> ticks_;
    db::migrations::Migrations migrations_;
    db::migrations::schema_dump::SchemaDumps schema_dumps_;
    db::seeders::Seeders seeders_;
    std::set<std::string, std::less<>> ran_packages_;
};

}  // namespace halvern::foundation
