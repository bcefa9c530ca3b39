#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/console/table.hpp>
#include <halvern/db/commands/options.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::console {
class Commands;
class Console;
}  // namespace halvern::console

namespace halvern::db {
class AnyConnection;
class DatabaseManager;
}  // namespace halvern::db

namespace halvern::db::migrations {
class Migrations;
}

namespace halvern::db::migrations::schema_dump {
class SchemaDump;
class SchemaDumps;
}  // namespace halvern::db::migrations::schema_dump

namespace halvern::db::seeders {
class Seeders;
struct SeederEntry;
}  // namespace halvern::db::seeders

namespace halvern::db::commands {

/// Registers the database commands in their order: `make:migration`, `migrate`, `migrate:fresh`,
/// `migrate:status`, `schema:dump` (`db:seed` is the seeders', `halvern::db::seed::register_commands`).
void register_commands(halvern::console::Commands& commands);

/// What `migrate` and `migrate:fresh` work with: the application's services and base path.
struct MigrateServices {
    std::shared_ptr<DatabaseManager> manager;
    std::shared_ptr<const migrations::Migrations> migrations;
    std::shared_ptr<const migrations::schema_dump::SchemaDumps> dumps;
    std::shared_ptr<const seeders::Seeders> seeders;
    std::filesystem::path base_path;
};

/// The run of `migrate` (`fresh` false) and `migrate:fresh` (`fresh` true): finds the seeder to
/// run after, asks in production (declining gives 1), resolves the connection and, with it as the
/// task's default when --database names it, drops every table first when `fresh` ("Dropping all
/// tables..."), migrates (`migrate`) and seeds as `db:seed` does. Stops at the first error.
task::Task<Result<halvern::console::ExitCode>> run_migrate(MigrateOptions options, bool fresh, MigrateServices services,
                                                           halvern::console::Console& console);

/// The migrate step: loads the connection's schema dump ("Loading schema dump `{}`...") when
/// nothing is recorded yet, then, unless --schema-only, runs the pending migrations ("Migrating
/// `{}`..." each) and prints "No pending migrations found." or "{count} ran.".
task::Task<Result<>> migrate(AnyConnection connection, const migrations::Migrations& migrations,
                             const migrations::schema_dump::SchemaDumps& dumps, std::filesystem::path base_path,
                             SchemaOptions schema, halvern::console::Console& console);

/// The dump `migrate` would load: --schema-path below `base_path` (none when no such file), else
/// the connection's own (`SchemaDumps::find`).
Result<std::optional<migrations::schema_dump::SchemaDump>> schema_dump_for(
    const migrations::schema_dump::SchemaDumps& dumps, std::string_view connection, const std::filesystem::path& base_path,
    const std::optional<std::string>& schema_path);

/// The seeder to run after migrating: --seeder's, else the default one with --seed, else none.
Result<std::optional<seeders::SeederEntry>> seeder_for(const seeders::Seeders& seeders, const SeedAfter& seed_after);

/// `migrate`: runs the pending migrations.
struct Migrate {
    MigrateOptions options{};

    static parser::Command definition();
    static std::expected<Migrate, parser::ParseError> from_matches(const parser::Matches& matches);
    /// `run_migrate` without the drop, on the running application's services.
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
};

/// `migrate:fresh`: drops all tables, then runs every migration. The options are `migrate`'s.
struct Fresh {
    MigrateOptions options{};

    static parser::Command definition();
    static std::expected<Fresh, parser::ParseError> from_matches(const parser::Matches& matches);
    /// `run_migrate` with the drop, on the running application's services.
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
};

/// `migrate:status`: lists the migrations and whether each ran.
struct Status {
    std::optional<std::string> database{};

    /// One line of the listing: the batch is empty for a migration that didn't run.
    struct Listed {
        std::string name;
        std::string batch;
        std::string status;
    };

    static parser::Command definition();
    static std::expected<Status, parser::ParseError> from_matches(const parser::Matches& matches);
    /// `run` on the running application's services. Only reads: the table is never created.
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;

    /// Prints every registered and every recorded migration of the connection, in name order,
    /// with its batch and "ran", "ran, not registered", "pending" or "pending, out of order";
    /// recorded names the connection's dump holds in place of their sources are counted below
    /// the table ("{} squashed into the schema dump."). "No migrations found." when there are none.
    task::Task<Result<halvern::console::ExitCode>> run(const DatabaseManager& manager,
                                                       const migrations::Migrations& migrations,
                                                       const migrations::schema_dump::SchemaDumps& dumps,
                                                       std::filesystem::path base_path,
                                                       halvern::console::Console& console) const;

    /// "pending, out of order" when `greatest` (the greatest recorded name) sorts after `name`,
    /// else "pending".
    [[nodiscard]] static std::string pending_label(const std::optional<std::string_view>& greatest, std::string_view name);
    /// The cells of `listed`: the status in emerald when it is "ran", else amber, and plain
    /// without colours.
    [[nodiscard]] static halvern::console::Row row(const Listed& listed, halvern::console::color::ColorMode colors);
};

/// "1 migration", else "{} migrations".
[[nodiscard]] std::string migration_count(std::uint64_t count);

/// Deletes the visible migration sources at the top of `dir` (subdirectories, dot-files and other
/// files stay), then makes sure `dir` and an empty "dir/.gitkeep" exist. Gives how many it
/// deleted; an I/O error is "failed to prune `{}`" with `dir`, and what was deleted stays deleted.
[[nodiscard]] Result<std::uint64_t> prune_migrations(const std::filesystem::path& dir);

/// `schema:dump`: writes the database schema to a file.
struct Dump {
    std::optional<std::string> database{};
    std::optional<std::string> path{};
    bool prune = false;
    bool without_migration_data = false;

    static parser::Command definition();
    static std::expected<Dump, parser::ParseError> from_matches(const parser::Matches& matches);

    /// Dumps the connection's schema under the configured base path. Needs the running application.
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;

    /// Dumps to --path, else "database/schema/{connection}-schema.sql", below `base_path` (an
    /// absolute --path as it is), with the migrations rows unless --without-migration-data, and
    /// prints "Database schema dumped to `{}`." with the path as given; with --prune, then deletes
    /// the migration sources (`prune_migrations`) and prints "{count} pruned.".
    task::Task<Result<halvern::console::ExitCode>> run(const DatabaseManager& manager, std::filesystem::path base_path,
                                                       halvern::console::Console& console) const;
};

}  // namespace halvern::db::commands
