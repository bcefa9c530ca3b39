/*
 * Resolves queue connection names to their settings and routes dispatched payloads. Sync
 * connections run the payload at once, discard connections drop it, and the rest encode it and
 * hand it to a driver built lazily for each connection. A driver comes from the factory registered
 * under the connection's driver name, or else from the built-in factory, which builds only the
 * database queue. One mutex guards a map of per-connection lazy cells and a map of finished
 * drivers, so concurrent callers share one build. When `testing_` is set, pushes and sync checks
 * go to the default connection, after the named connection has been checked to exist.
 */
#include <halvern/queue/manager.hpp>

#include <halvern/container/instance.hpp>
#include <halvern/container/services.hpp>
#include <halvern/db/callbacks/after_commit.hpp>
#include <halvern/db/identifier.hpp>
#include <halvern/panic.hpp>
#include <halvern/queue/callback.hpp>
#include <halvern/queue/database.hpp>
#include <halvern/queue/job.hpp>
#include <halvern/queue/payload.hpp>

#include <fmt/format.h>

#include <variant>

namespace halvern::queue {

namespace {

error::Error undefined(std::string_view name) {
    return error::Error::internal(fmt::format("queue connection `{}` isn't defined", name));
}

// Sync and discard connections never hold a job for a worker, so `worker_connection` refuses them.
bool keeps_no_jobs(const config::queue::QueueDriver& settings) {
    return std::holds_alternative<config::queue::SyncQueue>(settings.kind) ||
           std::holds_alternative<config::queue::DiscardQueue>(settings.kind);
}

// The factory of the kinds this build has: the database queue, and fixed refusals.
task::Task<Result<std::shared_ptr<driver::Driver>>> builtin_driver(NamedConnection connection,
                                                                   container::services::Builder services) {
    // The database kind needs the database manager from the services; if it can't be had, its
    // error is returned and no driver is built.
    if (const auto* database = std::get_if<config::queue::DatabaseQueue>(&connection.settings.kind)) {
        auto manager = database::database_manager(services);
        if (!manager) co_return std::unexpected(std::move(manager).error());
        co_return std::make_shared<database::DatabaseQueue>(std::move(*manager), *database);
    }
    // This built-in factory has no redis driver, so a redis connection always fails here unless a
    // factory is registered under its driver name.
    if (std::holds_alternative<config::queue::RedisQueue>(connection.settings.kind)) {
        co_return std::unexpected(error::Error::internal("the `redis` queue driver needs the `redis` feature"));
    }
    // SQS and the cloud kind share one refusal, naming the kind through `as_str()`.
    if (std::holds_alternative<config::queue::SqsQueue>(connection.settings.kind) ||
        std::holds_alternative<config::queue::CloudQueue>(connection.settings.kind)) {
        co_return std::unexpected(error::Error::internal(
            fmt::format("the `{}` queue driver needs the `sqs` feature", connection.settings.as_str())));
    }
    // Any kind not handled above ends here, with both the connection's name and its driver name in
    // the error.
    co_return std::unexpected(error::Error::internal(fmt::format("queue connection `{}` uses the driver `{}`, which isn't registered",
                                                                 connection.name, connection.settings.as_str())));
}

}  // namespace

// A boot check: only custom connections name a driver that must be registered. The scan stops at
// the first one missing, in the map's iteration order. On success the drivers come back unchanged,
// so they can be passed straight on to the manager.
std::expected<QueueDrivers, std::string> check_registered_drivers(QueueDrivers drivers,
                                                                     const config::queue::Queue& settings) {
    for (const auto& [name, connection] : settings.connections) {
        const auto* custom = std::get_if<config::queue::CustomQueue>(&connection.kind);
        if (custom != nullptr && !drivers.contains(custom->driver)) {
            return std::unexpected(
                fmt::format("queue connection `{}` uses the driver `{}`, which isn't registered", name, custom->driver));
        }
    }
    return drivers;
}

// Returns the first problem as text, or none. The order is: the default connection must exist,
// then every configured table name must be a valid identifier, then job names must be unique, then
// callback names. For example, a default of `redis` with only a `db` connection gives "the default
// queue connection `redis` isn't defined" before any table is looked at.
std::optional<std::string> validate(const config::queue::Queue& settings) {
    if (!settings.connections.contains(settings.default_)) {
        return fmt::format("the default queue connection `{}` isn't defined", settings.default_);
    }
    // Each table travels with a label, so the error says where the name came from. The views point
    // into `settings`, which outlives this function.
    std::vector<std::pair<std::string, std::string_view>> tables;
    for (const auto& [name, connection] : settings.connections) {
        if (const auto* database = std::get_if<config::queue::DatabaseQueue>(&connection.kind)) {
            tables.emplace_back(fmt::format("queue connection `{}` uses", name), database->table);
        }
    }
    tables.emplace_back("batches use", settings.batches.table);
    tables.emplace_back("batches use", settings.batches.jobs_table);
    // The failed-jobs table is checked only when failures are kept in a table.
    if (const auto* failed = std::get_if<config::queue::FailedJobsTable>(&settings.failed.kind)) {
        tables.emplace_back("failed jobs use", failed->table);
    }
    for (const auto& [label, table] : tables) {
        if (!db::identifier::is_valid_name(table)) {
            return fmt::format("{} the table `{}`, which must be letters, digits and underscores, optionally schema-qualified",
                               label, table);
        }
    }
    // Duplicate job names are reported ahead of duplicate callback names.
    if (auto clash = job::check_names()) return clash;
    return callback::check_names();
}

QueueManager::QueueManager(config::queue::Queue settings, QueueDrivers drivers, container::services::Builder services,
                           bool testing)
    : config_(std::move(settings)),
      registered_drivers_(std::move(drivers)),
      services_(std::move(services)),
      testing_(testing) {}

// An application without a registered queue manager can't continue, so a missing one panics
// instead of returning an error.
std::shared_ptr<QueueManager> QueueManager::from_services(const container::services::Services& services) {
    auto manager = services.get<QueueManager>();
    if (!manager) halvern::panic("the application registers its queue manager as an instance");
    return manager;
}

Result<const config::queue::QueueDriver*> QueueManager::connection_config(std::string_view name) const {
    auto found = config_.connections.find(name);
    if (found == config_.connections.end()) return std::unexpected(undefined(name));
    return &found->second;
}

// The name is checked even under testing, so a typo still fails. Then testing swaps in the
// default. Example: with `testing_` set and a default of `sync`, a push to `database` runs on
// `sync`.
Result<std::string> QueueManager::effective_connection(std::string_view name) const {
    auto found = connection_config(name);
    if (!found) return std::unexpected(std::move(found).error());
    return testing_ ? config_.default_ : std::string(name);
}

// The connection falls back to the configured default, and the queue to that connection's own
// default queue. The requested name is returned as is, without the testing swap.
Result<std::pair<std::string, std::string>> QueueManager::destination(std::optional<std::string> connection,
                                                                      std::optional<std::string> queue) const {
    std::string name = connection ? std::move(*connection) : config_.default_;
    auto found = connection_config(name);
    if (!found) return std::unexpected(std::move(found).error());
    std::string chosen = queue ? std::move(*queue) : std::string((*found)->default_queue());
    return std::pair{std::move(name), std::move(chosen)};
}

// Under testing this reports the kind of the default connection, because it goes through
// `effective_connection`.
Result<bool> QueueManager::is_sync(std::string_view connection) const {
    auto effective = effective_connection(connection);
    if (!effective) return std::unexpected(std::move(effective).error());
    auto found = connection_config(*effective);
    if (!found) return std::unexpected(std::move(found).error());
    return std::holds_alternative<config::queue::SyncQueue>((*found)->kind);
}

// The order matters. A sync connection runs the payload right here as attempt 1 on the effective
// connection, ignoring `delay`. A discard connection succeeds without even encoding. Otherwise the
// driver is fetched before encoding, so a failing driver build is reported ahead of an encoding
// error.
task::Task<Result<>> QueueManager::push(std::string connection, std::string queue, const payload::Payload& payload,
                                        std::chrono::nanoseconds delay) {
    auto effective = effective_connection(connection);
    if (!effective) co_return std::unexpected(std::move(effective).error());
    auto found = connection_config(*effective);
    if (!found) co_return std::unexpected(std::move(found).error());
    if (std::holds_alternative<config::queue::SyncQueue>((*found)->kind)) {
        auto running = payload::Payload::handle(payload, *effective, std::move(queue));
        co_return co_await std::move(running);
    }
    if (std::holds_alternative<config::queue::DiscardQueue>((*found)->kind)) co_return Result<>{};
    auto driver_lookup = worker_connection(*effective);
    auto driver = co_await std::move(driver_lookup);
    if (!driver) co_return std::unexpected(std::move(driver).error());
    auto text = payload.encode();
    if (!text) co_return std::unexpected(std::move(text).error());
    auto pushing = (*driver)->push(std::move(queue), std::move(*text), delay);
    co_return co_await std::move(pushing);
}

// There is no sync branch here: a sync connection reaches `worker_connection` and gets its "keeps
// no jobs" error. Every payload is encoded before the driver is fetched, so one bad payload aborts
// the whole push and none of them are sent.
task::Task<Result<>> QueueManager::push_many(std::string connection, std::string queue,
                                             const std::vector<payload::Payload>& payloads) {
    auto effective = effective_connection(connection);
    if (!effective) co_return std::unexpected(std::move(effective).error());
    auto found = connection_config(*effective);
    if (!found) co_return std::unexpected(std::move(found).error());
    if (std::holds_alternative<config::queue::DiscardQueue>((*found)->kind)) co_return Result<>{};
    std::vector<std::string> texts;
    texts.reserve(payloads.size());
    for (const payload::Payload& payload : payloads) {
        auto text = payload.encode();
        if (!text) co_return std::unexpected(std::move(text).error());
        texts.push_back(std::move(*text));
    }
    auto driver_lookup = worker_connection(*effective);
    auto driver = co_await std::move(driver_lookup);
    if (!driver) co_return std::unexpected(std::move(driver).error());
    auto pushing = (*driver)->push_many(std::move(queue), std::move(texts));
    co_return co_await std::move(pushing);
}

// Takes the name exactly as given, with no testing swap. Finished drivers are returned straight
// from `built_drivers_`. Otherwise an existing lazy cell is reused, or a new one is made, and the
// build is awaited with the mutex released.
task::Task<Result<std::shared_ptr<driver::Driver>>> QueueManager::worker_connection(std::string connection) {
    auto found = connection_config(connection);
    if (!found) co_return std::unexpected(std::move(found).error());
    if (keeps_no_jobs(**found)) {
        co_return std::unexpected(error::Error::internal(fmt::format(
            "queue connection `{}` uses the `{}` driver, which keeps no jobs to work", connection, (*found)->as_str())));
    }
    // The cell is copied out under the lock, so the `co_await` below never holds the mutex.
    std::optional<container::lazy::Lazy<driver::Driver>> cell;
    {
        std::lock_guard lock(mutex_);
        if (auto built = built_drivers_.find(connection); built != built_drivers_.end()) co_return built->second;
        if (auto held = driver_cells_.find(connection); held != driver_cells_.end()) cell = held->second;
    }
    if (!cell) {
        // A factory registered under the driver name (`as_str()`) overrides the built-in one,
        // whatever the connection's kind.
        DriverFactory factory = &builtin_driver;
        if (auto registered = registered_drivers_.find((*found)->as_str()); registered != registered_drivers_.end()) {
            factory = registered->second;
        }
        // The lambda captures its own copy of the connection's name and settings, so the cell
        // doesn't depend on `config_` lookups made later.
        container::lazy::Lazy<driver::Driver> made(
            fmt::format("queue connection `{}`", connection),
            [factory, named = NamedConnection{connection, **found}](container::services::Builder services) {
                return factory(named, std::move(services));
            },
            services_);
        std::lock_guard lock(mutex_);
        // A cell another caller inserted first wins; this one is dropped unused.
        cell = driver_cells_.try_emplace(connection, std::move(made)).first->second;
    }
    // Awaiting the cell's value happens outside the lock.
    auto building = cell->get();
    auto driver = co_await std::move(building);
    // Only a successful build is cached in `built_drivers_`, and `try_emplace` keeps whichever
    // result was stored first. A failure is returned to this caller without an entry there.
    if (driver) {
        std::lock_guard lock(mutex_);
        built_drivers_.try_emplace(connection, *driver);
    }
    co_return driver;
}

// Gives none when failed jobs aren't stored in a table. Otherwise it gives a query builder on that
// table through the database manager, passing on either lookup's error.
Result<std::optional<db::builder::Builder>> QueueManager::failed_jobs() const {
    const auto* table = std::get_if<config::queue::FailedJobsTable>(&config_.failed.kind);
    if (table == nullptr) return std::optional<db::builder::Builder>();
    auto manager = database::database_manager(services_);
    if (!manager) return std::unexpected(std::move(manager).error());
    auto builder = database::failed_table(**manager, *table);
    if (!builder) return std::unexpected(std::move(builder).error());
    return std::optional<db::builder::Builder>(std::move(*builder));
}

// Names the messaging system for trace spans. An unknown connection gives none, SQS and the cloud
// kind both report `aws_sqs`, and any other kind reports its driver name.
std::optional<std::string> QueueManager::messaging_system(std::string_view connection) const {
    auto found = connection_config(connection);
    if (!found) return std::nullopt;
    if (std::holds_alternative<config::queue::SqsQueue>((*found)->kind) ||
        std::holds_alternative<config::queue::CloudQueue>((*found)->kind)) {
        return "aws_sqs";
    }
    return std::string((*found)->as_str());
}

// The string names the caller in the container's error if no manager instance is there.
std::shared_ptr<QueueManager> manager() { return container::instance<QueueManager>("halvern::queue::manager()"); }

task::Task<Result<>> after_commit(task::Task<Result<>> work) { return db::callbacks::after_commit(std::move(work)); }

}  // namespace halvern::queue
