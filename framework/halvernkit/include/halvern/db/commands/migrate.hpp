#pragma once

#include <halvern/console/parser/command.hpp>
#include <halvern/db/commands/options.hpp>

#include <expected>
#include <optional>
#include <string>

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

/// `schema:dump`: writes the database schema to a file.
struct Dump {
    std::optional<std::string> database{};
    std::optional<std::string> path{};
    bool prune = false;
    bool without_migration_data = false;

    static parser::Command definition();
    static std::expected<Dump, parser::ParseError> from_matches(const parser::Matches& matches);
    // SEAM(schema dump): `handle`, which needs the schema dumps.
};

}  // namespace halvern::db::commands
