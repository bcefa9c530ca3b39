#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/db/commands/options.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace halvern::console {
class Console;
}

namespace halvern::db {
class DatabaseManager;
}

namespace halvern::db::commands {

/// `migrate`: runs the pending migrations.
struct Migrate {
    MigrateOptions options{};

    static parser::Command definition();
    static std::expected<Migrate, parser::ParseError> from_matches(const parser::Matches& matches);
    // SEAM(migrations): `handle`, which needs the migrations runner; then registered after `make:migration`.
};

/// `migrate:fresh`: drops all tables, then runs every migration. The options are `migrate`'s.
struct Fresh {
    MigrateOptions options{};

    static parser::Command definition();
    static std::expected<Fresh, parser::ParseError> from_matches(const parser::Matches& matches);
    // SEAM(migrations): `handle`, which needs the migrations runner and the table drop.
};

/// `migrate:status`: lists the migrations and whether each ran.
struct Status {
    std::optional<std::string> database{};

    static parser::Command definition();
    static std::expected<Status, parser::ParseError> from_matches(const parser::Matches& matches);
    // SEAM(migrations): `handle`, which needs the migrations table and the schema dumps.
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
