#include <halvern/cache/cache_manager.hpp>
#include <halvern/cache/database.hpp>
#include <halvern/foundation/register_services.hpp>

#include <halvern/clock/clock.hpp>
#include <halvern/console/commands.hpp>
#include <halvern/config/config.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/errors/error_handler.hpp>
#include <halvern/errors/error_pages.hpp>
#include <halvern/foundation/auth_problems.hpp>
#include <halvern/foundation/kernel.hpp>
#include <halvern/http/client/fake.hpp>
#include <halvern/lottery/lottery.hpp>
#include <halvern/broadcast/delivery.hpp>
#include <halvern/mail/mail_manager.hpp>
#include <halvern/model/factory.hpp>
#include <halvern/queue/broadcast_queue.hpp>
#include <halvern/queue/manager.hpp>
#include <halvern/routing/assets.hpp>
#include <halvern/routing/files.hpp>
#include <halvern/routing/table.hpp>
#include <halvern/schedule/schedule.hpp>
#include <halvern/storage/web.hpp>
#include <halvern/task/ticks/ticks.hpp>
#include <halvern/validation/invalid_input.hpp>
#include <halvern/view/reload.hpp>
#include <halvern/workflow/manager.hpp>

#include "inertia/glue.hpp"

namespace halvern::foundation {
namespace {

using Kind = BuildError::Kind;

std::shared_ptr<context::AppState> make_state(Components& components, provider::Entries providers,
                                              std::vector<boot::BootCallback> boot_callbacks,
                                              const LoadedConfig& config, std::shared_ptr<AuthProblems> auth_problems) {
    // A bad key doesn't stop the build: the state keeps the key error, and the requests that
    // need the encrypter meet it.
    crypt::EncrypterResult encrypter = crypt::Encrypter::from_config(config.config->app);
    auto error_handler = std::make_shared<errors::ErrorHandler>();
    // A failed validation answers with its messages before any page the application renders.
    auto& renderers = components.error_pages().renderers;
    renderers.insert(renderers.begin(), &validation::invalid_input::handle);
    // Inertia visits refused before the `web` group's Inertia middleware runs get its error pages.
    if (auto refused = inertia::outside_error_pages(components.middleware().web)) renderers.push_back(std::move(*refused));
    auto error_pages = std::make_shared<errors::ErrorPageHandler>(std::move(components.error_pages()), error_handler,
                                                                  config.config->app.debug);

    context::Builtins builtins = std::move(components.builtins());
    builtins.insert(std::make_shared<halvern::console::Commands>(std::move(components.commands())));
    builtins.insert(std::make_shared<boot::Boot>(std::move(providers), std::move(boot_callbacks)));
    builtins.insert(std::make_shared<task::ticks::Ticking>());
    builtins.insert(error_handler);
    builtins.insert(std::move(error_pages));
    builtins.insert(std::make_shared<http::client::fake::FakeStack>());
    builtins.insert(std::make_shared<head::config::HeadConfig>(std::move(components.head_config())));
    builtins.insert(std::move(auth_problems));

    auto services = std::make_shared<container::services::Services>(container::services::Services::make(
        {}, config.config, std::move(components.services()).take_slots()));
    // The model factories' registry, which the database provider registers, is also a built-in.
    if (auto factories = services->get<model::factory::Factories>()) builtins.insert(std::move(factories));
    auto state = std::make_shared<context::AppState>(context::AppState::Parts{
        .encrypter = std::move(encrypter),
        .config = config.config,
        .services = services,
        .error_handler = std::move(error_handler),
        .builtins = std::move(builtins),
        .clock = std::make_shared<clock::Clock>(),
        .lottery_override = std::make_shared<lottery::LotteryOverride>(),
    });
    services->attach(state);
    state->builtin<boot::Boot>().attach(state);
    return state;
}

// The route files run into the route table, with the `web` and `api` groups and the public
// directory; the problems of every route at once when it can't be built.
std::expected<std::shared_ptr<routing::table::RouteTable>, std::vector<std::string>> build_routes(
    Components& components, const LoadedConfig& config) {
    routing::files::Loaded loaded = routing::files::load(components.routes());
    routing::table::BuildInput input;
    input.routes = std::move(loaded.routes);
    input.fallbacks = std::move(loaded.fallbacks);
    input.health_path = components.health_path();
    input.web = components.middleware().web;
    input.api = components.middleware().api;
    input.public_dir = config.config->app.base_path / "public";
    auto assets = std::make_shared<routing::assets::Assets>(std::move(components.vendor_packages()),
                                                            config.config->app.debug);
    components.insert(assets);
    input.assets = routing::assets::service(std::move(assets));
    return routing::table::RouteTable::build(std::move(input));
}

}  // namespace

std::expected<Application, BuildError> register_services(Components components, provider::Entries providers,
                                                         provider::Entries additional_providers,
                                                         std::vector<boot::BootCallback> boot_callbacks,
                                                         LoadedConfig config) {
    // The views are finished first: the finder over the views directory and the namespaces.
    components.insert(
        std::make_shared<view::config::Views>(view::config::register_views(std::move(components.views()), *config.config)));
    // The disks' URL mounts are checked with the routes; the requests under them are served by
    // a filter in front of the route table (`kernel::application_endpoint`).
    if (auto problems = storage::web::check_url_mounts(config.config->filesystems, config.config->app.base_path);
        !problems.empty()) {
        return std::unexpected(BuildError::list(Kind::routes, std::move(problems)));
    }
    const http::middleware::pipeline::MiddlewareGroups& middleware = components.middleware();
    auto table = build_routes(components, config);
    if (!table) return std::unexpected(BuildError::list(Kind::routes, std::move(table).error()));
    components.insert(*table);
    auto auth_problems = std::make_shared<AuthProblems>(
        AuthProblems{auth::pages::check_page_routes(components.auth().registry()->pages(), **table)});
    components.insert(auth_problems);
    std::shared_ptr<context::AppState> state =
        make_state(components, std::move(providers), std::move(boot_callbacks), config, auth_problems);
    if (auto& drivers = components.cache_setup()) {
        container::services::Services& services = state->services();
        services.insert(std::make_shared<cache::CacheManager>(config.config->cache, std::move(*drivers),
                                                              services.handle(), cache::database::DatabaseStore::create));
    }
    {
        // Every mailer, ready to send; the drivers are the ones the mailers check passed.
        container::services::Services& services = state->services();
        services.insert(std::make_shared<mail::MailManager>(
            mail::MailManager::from_config(config.config->mail, components.mail_drivers(), services.handle())));
    }
    {
        // The queue manager, unless the application registered one, and broadcasting's way into it.
        container::services::Services& services = state->services();
        std::shared_ptr<queue::QueueManager> queue_manager = services.get<queue::QueueManager>();
        if (!queue_manager) {
            const bool testing = config.config->app.environment.kind() == config::app::Environment::Kind::testing;
            queue_manager = std::make_shared<queue::QueueManager>(config.config->queue, std::move(components.queue_drivers()),
                                                                  services.handle(), testing);
            services.insert(queue_manager);
        }
        if (!services.get<broadcast::DeliveryQueue>()) {
            services.insert(std::static_pointer_cast<broadcast::DeliveryQueue>(
                std::make_shared<queue::broadcast_queue::ManagerQueue>(queue_manager)));
        }
    }
    state->services().insert(std::make_shared<workflow::Manager>(
        config.config->workflow, std::move(components.workflow_stores()), state->services().handle()));
    if (auto missing = task::ticks::Ticks::check_services(*state)) {
        return std::unexpected(BuildError::text(Kind::ticks, std::move(*missing)));
    }
    if (auto schedule = state->services().get<schedule::Schedule>()) {
        if (auto problem = schedule->check(state->services(), state->builtin<halvern::console::Commands>())) {
            return std::unexpected(BuildError::text(Kind::schedule, std::move(*problem)));
        }
    }
    kernel::Settings settings;
    settings.health_path = std::move(components.health_path());
    if (middleware.trusted_proxies) {
        settings.trusted_proxies = *middleware.trusted_proxies;
    } else if (config.config->app.cloud) {
        settings.trusted_proxies = http::middleware::proxies::TrustEverybody{};
    }
    settings.endpoint = kernel::application_endpoint(middleware.global, (*table)->router());
    // The development reload stream; the kernel answers it only while APP_DEBUG is on.
    settings.reload = [](http::request::Request) -> task::Task<Result<http::response::Response>> {
        co_return view::reload::events_response(context::Context::expect_current("the reload stream").shutdown_signal());
    };
    // A copy of the boot, which refers to the state without owning it, so the kernel's callable
    // keeps nothing alive and says itself when the application is gone.
    settings.boot = [boot = state->builtin<boot::Boot>()] { return boot.ensure(); };
    settings.booted = [boot = state->builtin<boot::Boot>()] { return boot.succeeded(); };
    auto http = std::make_shared<const kernel::Kernel>(kernel::Kernel{std::move(settings), state});

    return Application(Application::Parts{
        .state = std::move(state),
        .additional_providers = std::move(additional_providers),
        .http = std::move(http),
        .log_layers = std::make_shared<ExtraLogLayers>(std::move(components.log_layers())),
        .dotenv = std::move(config.dotenv),
    });
}

}  // namespace halvern::foundation
