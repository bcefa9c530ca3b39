/*
 * Implements `migrate`, `migrate:fresh` and `migrate:status`, and registers them along with
 * `make:migration` and `schema:dump`. Migrate and Fresh differ only in the fresh flag.
 * handle_migrate injects the services, and run_migrate resolves the seeder, asks for confirmation
 * in production and picks the connection. drop_migrate_seed then runs with that connection as the
 * task's default: it optionally drops every table, loads a schema dump when migrations have never
 * run, runs the pending migrations and optionally seeds. Status merges registered migrations with
 * the recorded runs into one table sorted by name.
 */
#include <halvern/db/commands/migrate.hpp>
#include <halvern/db/commands/production.hpp>

#include <halvern/config/config.hpp>
#include <halvern/config/current.hpp>
#include <halvern/console/commands.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/theme.hpp>
#include <halvern/container/inject.hpp>
#include <halvern/db/commands/make.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/migrations.hpp>
#include <halvern/db/migrations/database.hpp>
#include <halvern/db/migrations/schema_dump.hpp>
#include <halvern/db/seed.hpp>
#include <halvern/db/seeders.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

namespace halvern::db::commands {

namespace {

using halvern::console::ExitCode;
using migrations::Migrations;
using migrations::schema_dump::SchemaDump;
using migrations::schema_dump::SchemaDumps;

// Injects the manager, migrations, schema dumps and seeders in that order, returning the first
// failure. The base path is taken from the current config.
task::Task<Result<MigrateServices>> inject_services(std::string_view requester) {
    auto manager = co_await container::inject<DatabaseManager>(requester);
    if (!manager) co_return std::unexpected(std::move(manager).error());
    auto registered = co_await container::inject<Migrations>(requester);
    if (!registered) co_return std::unexpected(std::move(registered).error());
    auto dumps = co_await container::inject<SchemaDumps>(requester);
    if (!dumps) co_return std::unexpected(std::move(dumps).error());
    auto seeders = co_await container::inject<seeders::Seeders>(requester);
    if (!seeders) co_return std::unexpected(std::move(seeders).error());
    co_return MigrateServices{std::move(*manager), std::move(*registered), std::move(*dumps), std::move(*seeders),
                              config::current()->app.base_path};
}

// The requester names the calling command for each injection.
task::Task<Result<ExitCode>> handle_migrate(MigrateOptions options, bool fresh, std::string_view requester,
                                            halvern::console::Console& console) {
    auto services = co_await inject_services(requester);
    if (!services) co_return std::unexpected(std::move(services).error());
    co_return co_await run_migrate(std::move(options), fresh, std::move(*services), console);
}

// Everything after the guard, run with the chosen connection as the task's default.
task::Task<Result<ExitCode>> drop_migrate_seed(AnyConnection connection, SchemaOptions schema, bool fresh,
                                               std::optional<seeders::SeederEntry> seeder, MigrateServices services,
                                               halvern::console::Console& console) {
    // The drop happens before migrate, so migrate works on the emptied database.
    if (fresh) {
        console.step("Dropping all tables...");
        auto dropped = co_await migrations::database::drop_all_tables(connection);
        if (!dropped) co_return std::unexpected(std::move(dropped).error());
    }
    auto migrated = co_await migrate(connection, *services.migrations, *services.dumps, services.base_path,
                                     std::move(schema), console);
    if (!migrated) co_return std::unexpected(std::move(migrated).error());
    // With no seeder selected the command exits 0; otherwise the seeder's result becomes the
    // command's result.
    if (!seeder) co_return 0;
    co_return co_await seed::Seed::run(*seeder, console);
}

}  // namespace

void register_commands(halvern::console::Commands& commands) {
    commands.register_command<Make>()
        .register_command<Migrate>()
        .register_command<Fresh>()
        .register_command<Status>()
        .register_command<Dump>();
}

// There is no seeder when neither --seeder nor --seed is given. With only --seed, find receives an
// empty seeder name. An unregistered name is an error.
Result<std::optional<seeders::SeederEntry>> seeder_for(const seeders::Seeders& seeders, const SeedAfter& seed_after) {
    if (!seed_after.seeder && !seed_after.seed) return std::optional<seeders::SeederEntry>();
    auto entry = seeders.find(seed_after.seeder);
    if (!entry) return std::unexpected(std::move(entry).error());
    return std::optional<seeders::SeederEntry>(std::move(*entry));
}

// An explicit --schema-path is read relative to base_path. Otherwise dumps.find looks up the
// connection's own dump, which may be absent.
Result<std::optional<SchemaDump>> schema_dump_for(const SchemaDumps& dumps, std::string_view connection,
                                                  const std::filesystem::path& base_path,
                                                  const std::optional<std::string>& schema_path) {
    if (schema_path) return SchemaDump::read(base_path / *schema_path);
    return dumps.find(connection, base_path);
}

task::Task<Result<>> migrate(AnyConnection connection, const Migrations& migrations, const SchemaDumps& dumps,
                             std::filesystem::path base_path, SchemaOptions schema, halvern::console::Console& console) {
    // The result has three outcomes: an error, no dump, or a dump.
    auto dump = schema_dump_for(dumps, connection.name(), base_path, schema.schema_path);
    if (!dump) co_return std::unexpected(std::move(dump).error());
    // The dump is loaded only when has_run reports that no migration has run on this connection,
    // so a later migrate does not reload it.
    if (*dump) {
        auto ran = co_await Migrations::has_run(connection);
        if (!ran) co_return std::unexpected(std::move(ran).error());
        if (!*ran) {
            console.step(fmt::format("Loading schema dump `{}`...", (*dump)->display_path(base_path)));
            auto loaded = co_await Migrations::load_schema_dump(connection, **dump);
            // On failure the load's result is returned as it is.
            if (!loaded) co_return loaded;
        }
    }
    // --schema-only stops here, after at most the dump load. This happens even when no dump was
    // found, so nothing runs at all.
    if (schema.schema_only) co_return Result<>{};
    // The count of migrations run decides the closing message. The callback prints each migration
    // name that run_pending passes to it, using console by reference.
    auto count = co_await migrations.run_pending(
        connection, [&console](std::string_view name) { console.step(fmt::format("Migrating `{}`...", name)); });
    if (!count) co_return std::unexpected(std::move(count).error());
    if (*count == 0) {
        console.info("No pending migrations found.");
    } else {
        console.success(fmt::format("{} ran.", migration_count(*count)));
    }
    co_return Result<>{};
}

task::Task<Result<ExitCode>> run_migrate(MigrateOptions options, bool fresh, MigrateServices services,
                                         halvern::console::Console& console) {
    // The seeder first: a name that isn't registered fails before anything is asked or touched.
    auto seeder = seeder_for(*services.seeders, options.seed_after);
    if (!seeder) co_return std::unexpected(std::move(seeder).error());
    // A forced run skips the prompt. A declined confirmation exits 1 before any connection is
    // chosen.
    auto confirmed = co_await confirm_in_production(options.force, console);
    if (!confirmed) co_return std::unexpected(std::move(confirmed).error());
    if (!*confirmed) co_return 1;
    auto chosen = connection(*services.manager, options.database);
    if (!chosen) co_return std::unexpected(std::move(chosen).error());
    // The reference is taken before services is moved into the call below. It points at the
    // manager object that the field points to, not at the field itself.
    const DatabaseManager& manager = *services.manager;
    // options.database is passed on to make the chosen connection the default while
    // drop_migrate_seed runs.
    co_return co_await using_connection(options.database, manager,
                                        drop_migrate_seed(std::move(*chosen), std::move(options.schema), fresh,
                                                          std::move(*seeder), std::move(services), console));
}

task::Task<Result<ExitCode>> Migrate::handle(halvern::console::Console& console) const {
    return handle_migrate(options, false, "halvern::db::commands::Migrate", console);
}

task::Task<Result<ExitCode>> Fresh::handle(halvern::console::Console& console) const {
    return handle_migrate(options, true, "halvern::db::commands::Fresh", console);
}

// Names are compared as plain strings. If the greatest recorded run is "m2", a pending "m1" is
// "pending, out of order" and a pending "m3" is "pending". With no recorded runs, every label is
// "pending".
std::string Status::pending_label(const std::optional<std::string_view>& greatest, std::string_view name) {
    return greatest && *greatest > name ? "pending, out of order" : "pending";
}

// The row's cells are name, batch and status. Only the exact status "ran" is coloured emerald;
// every other status, including "ran, not registered", is amber. With colours off, the status is
// plain text.
halvern::console::Row Status::row(const Listed& listed, halvern::console::color::ColorMode colors) {
    using halvern::console::theme::ThemeColor;
    halvern::console::Row cells{listed.name, listed.batch};
    if (colors == halvern::console::color::ColorMode::none) {
        cells.emplace_back(listed.status);
    } else {
        const ThemeColor colour = listed.status == "ran" ? ThemeColor::emerald_400 : ThemeColor::amber_400;
        cells.emplace_back(listed.status, halvern::console::theme::table_color(colour, colors));
    }
    return cells;
}

task::Task<Result<ExitCode>> Status::handle(halvern::console::Console& console) const {
    constexpr std::string_view kRequester = "halvern::db::commands::Status";
    auto manager = co_await container::inject<DatabaseManager>(kRequester);
    if (!manager) co_return std::unexpected(std::move(manager).error());
    auto registered = co_await container::inject<Migrations>(kRequester);
    if (!registered) co_return std::unexpected(std::move(registered).error());
    auto dumps = co_await container::inject<SchemaDumps>(kRequester);
    if (!dumps) co_return std::unexpected(std::move(dumps).error());
    co_return co_await run(**manager, **registered, **dumps, config::current()->app.base_path, console);
}

task::Task<Result<ExitCode>> Status::run(const DatabaseManager& manager, const Migrations& migrations,
                                         const SchemaDumps& dumps, std::filesystem::path base_path,
                                         halvern::console::Console& console) const {
    auto chosen = connection(manager, database);
    if (!chosen) co_return std::unexpected(std::move(chosen).error());
    // A dump's presence only decides how recorded but unregistered migrations are counted.
    auto dump = dumps.find(chosen->name(), base_path);
    if (!dump) co_return std::unexpected(std::move(dump).error());
    const bool has_dump = dump->has_value();
    auto recorded = co_await Migrations::ran(*chosen);
    if (!recorded) co_return std::unexpected(std::move(recorded).error());

    // The lexically greatest recorded migration name, or none when nothing is recorded.
    std::optional<std::string_view> greatest;
    for (const auto& ran : *recorded) {
        if (!greatest || ran.migration > *greatest) greatest = ran.migration;
    }
    const auto registered = migrations.by_name();
    // Keyed by name, so the rows print sorted by name. std::less<> allows lookups without building
    // a std::string.
    std::map<std::string, Listed, std::less<>> listing;
    for (const auto& [name, _] : registered) {
        // Every registered migration starts as pending with an empty batch; the loop below
        // overwrites those that were recorded.
        listing.insert_or_assign(std::string(name), Listed{std::string(name), "", pending_label(greatest, name)});
    }
    std::uint64_t squashed = 0;
    // A recorded, registered migration becomes "ran" with its batch. A recorded but unregistered
    // one is counted as squashed and not listed when a dump exists, and becomes "ran, not
    // registered" otherwise. Three recorded runs, one of them unregistered, with a dump give two
    // "ran" rows and one squashed.
    for (const auto& ran : *recorded) {
        std::string status;
        if (registered.contains(ran.migration)) {
            status = "ran";
        } else if (has_dump) {
            ++squashed;
            continue;
        } else {
            status = "ran, not registered";
        }
        listing.insert_or_assign(ran.migration, Listed{ran.migration, std::to_string(ran.batch), std::move(status)});
    }

    std::optional<std::string> squashed_text;
    if (squashed == 1) {
        squashed_text = "1 migration is squashed into the schema dump.";
    } else if (squashed > 1) {
        squashed_text = fmt::format("{} migrations are squashed into the schema dump.", squashed);
    }
    // With nothing to list, the squashed note, if any, replaces "No migrations found.".
    if (listing.empty()) {
        console.info(squashed_text ? *squashed_text : "No migrations found.");
        co_return 0;
    }
    std::vector<halvern::console::Row> rows;
    rows.reserve(listing.size());
    const auto colors = console.colors_enabled();
    for (const auto& [_, listed] : listing) rows.push_back(row(listed, colors));
    console.table({"Migration", "Batch", "Status"}, rows);
    if (squashed_text) {
        // A blank line on the error stream separates the table from the squashed note.
        console.blank_line_err();
        console.info(*squashed_text);
    }
    co_return 0;
}

}  // namespace halvern::db::commands
