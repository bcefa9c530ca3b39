/*
 * Defines the command-line shape of the migration commands and turns parsed matches back into
 * option structs. MigrateOptions combines --database and --force with SchemaOptions and SeedAfter;
 * each part adds its arguments through augment and reads them back through from_matches. Migrate
 * and Fresh share MigrateOptions, Status takes only --database, and Dump adds a path and two
 * flags. A flag that the matches do not declare is a read error, while an absent text option
 * simply becomes nullopt.
 */
#include <halvern/db/commands/migrate.hpp>
#include <halvern/db/commands/options.hpp>

#include <fmt/format.h>

namespace halvern::db::commands {

namespace {

// A --database option taking a connection name, shared by all four commands here.
parser::Arg database_arg() {
    return parser::Arg("database").long_name("database").value_name("CONNECTION").help("The database connection to use");
}

// set_true makes the flag's presence read as true and its absence as false.
parser::Arg flag_arg(std::string id, std::string long_name, std::string help) {
    return parser::Arg(std::move(id)).long_name(std::move(long_name)).action(parser::ArgAction::set_true).help(std::move(help));
}

// A flag's value; a flag the matches don't hold is a read error.
std::expected<bool, parser::ParseError> read_flag(const parser::Matches& matches, std::string_view id) {
    // Reports a missing-argument error instead of reading a flag the parsed command never
    // declared.
    if (!matches.declares(id)) return std::unexpected(missing_argument(id));
    return matches.get_flag(id);
}

// An undeclared id and an absent value both give nullopt, so reading a text option never fails.
std::optional<std::string> read_text(const parser::Matches& matches, std::string_view id) {
    return matches.declares(id) ? matches.get_one(id) : std::nullopt;
}

}  // namespace

// Builds the parser's missing-required-argument error. The make command also uses it when NAME is
// absent.
parser::ParseError missing_argument(std::string_view id) {
    return parser::ParseError::raw(parser::ErrorKind::missing_required_argument,
                                   fmt::format("the following required argument was not provided: {}", id));
}

// Appends --schema-path and --schema-only to the given command.
void SchemaOptions::augment(parser::Command& command) {
    command.about("The schema dump options of `migrate` and `migrate:fresh`")
        .arg(parser::Arg("schema_path")
                 .long_name("schema-path")
                 .value_name("PATH")
                 .help("Load this schema dump instead of the connection's"))
        .arg(flag_arg("schema_only", "schema-only", "Load the schema dump without running any migrations"));
}

// Only the flag can fail; schema_path is optional text.
std::expected<SchemaOptions, parser::ParseError> SchemaOptions::from_matches(const parser::Matches& matches) {
    auto schema_only = read_flag(matches, "schema_only");
    if (!schema_only) return std::unexpected(std::move(schema_only).error());
    return SchemaOptions{.schema_path = read_text(matches, "schema_path"), .schema_only = *schema_only};
}

// Adds --seed and --seeder. seeder_for treats either one as a request to seed.
void SeedAfter::augment(parser::Command& command) {
    command.about("The seeding options of `migrate` and `migrate:fresh`")
        .arg(flag_arg("seed", "seed", "Run the default seeder after migrating"))
        .arg(parser::Arg("seeder")
                 .long_name("seeder")
                 .value_name("SEEDER")
                 .help("Run this seeder after migrating, instead of the default"));
}

// seed comes from the flag, and seeder is the optional name.
std::expected<SeedAfter, parser::ParseError> SeedAfter::from_matches(const parser::Matches& matches) {
    auto seed = read_flag(matches, "seed");
    if (!seed) return std::unexpected(std::move(seed).error());
    return SeedAfter{.seed = *seed, .seeder = read_text(matches, "seeder")};
}

// Adds --database and --force, then the schema and seeding arguments, all to the same command.
void MigrateOptions::augment(parser::Command& command) {
    command.about("The options `migrate` and `migrate:fresh` share")
        .arg(database_arg())
        .arg(flag_arg("force", "force", "Run without asking for confirmation in production"));
    SchemaOptions::augment(command);
    SeedAfter::augment(command);
}

// Reads force, then the schema options, then the seeding options, returning the first error found.
std::expected<MigrateOptions, parser::ParseError> MigrateOptions::from_matches(const parser::Matches& matches) {
    auto force = read_flag(matches, "force");
    if (!force) return std::unexpected(std::move(force).error());
    auto schema = SchemaOptions::from_matches(matches);
    if (!schema) return std::unexpected(std::move(schema).error());
    auto seed_after = SeedAfter::from_matches(matches);
    if (!seed_after) return std::unexpected(std::move(seed_after).error());
    // Aggregate initialization in field order: database, force, schema, seed_after.
    return MigrateOptions{read_text(matches, "database"), *force, std::move(*schema), std::move(*seed_after)};
}

parser::Command Migrate::definition() {
    parser::Command command("migrate");
    MigrateOptions::augment(command);
    // The description is set after augment, so the command's own description is the last one
    // applied.
    return std::move(command.about("Run the pending migrations"));
}

std::expected<Migrate, parser::ParseError> Migrate::from_matches(const parser::Matches& matches) {
    auto options = MigrateOptions::from_matches(matches);
    if (!options) return std::unexpected(std::move(options).error());
    return Migrate{std::move(*options)};
}

parser::Command Fresh::definition() {
    parser::Command command("migrate:fresh");
    MigrateOptions::augment(command);
    // Same options as migrate; only the name and description differ, and handle passes fresh as
    // true.
    return std::move(command.about("Drop all tables and run every migration"));
}

std::expected<Fresh, parser::ParseError> Fresh::from_matches(const parser::Matches& matches) {
    auto options = MigrateOptions::from_matches(matches);
    if (!options) return std::unexpected(std::move(options).error());
    return Fresh{std::move(*options)};
}

parser::Command Status::definition() {
    return std::move(parser::Command("migrate:status").about("List migrations and their status").arg(database_arg()));
}

std::expected<Status, parser::ParseError> Status::from_matches(const parser::Matches& matches) {
    // This cannot fail, because the only option is optional text.
    return Status{read_text(matches, "database")};
}

// Defines --database and --path as text options, and --prune and --without-migration-data as
// flags.
parser::Command Dump::definition() {
    return std::move(parser::Command("schema:dump")
                         .about("Dump the database schema to a file")
                         .arg(database_arg())
                         .arg(parser::Arg("path").long_name("path").value_name("PATH").help(
                             "The path where the schema dump file should be stored"))
                         .arg(flag_arg("prune", "prune", "Delete all existing migration files"))
                         .arg(flag_arg("without_migration_data", "without-migration-data",
                                       "Dump the schema without the migration data")));
}

// Both flags must be declared in the matches. Path and database are optional and default to the
// connection's dump file and the chosen connection.
std::expected<Dump, parser::ParseError> Dump::from_matches(const parser::Matches& matches) {
    auto prune = read_flag(matches, "prune");
    if (!prune) return std::unexpected(std::move(prune).error());
    auto without = read_flag(matches, "without_migration_data");
    if (!without) return std::unexpected(std::move(without).error());
    return Dump{read_text(matches, "database"), read_text(matches, "path"), *prune, *without};
}

}  // namespace halvern::db::commands
