/*
 * Tests the argument parsing of the database console commands. `parse<T>` puts the command's own
 * name at the front of the line, matches the line against `T::definition()`, and reads the matches
 * into `T` with `T::from_matches`, reducing any failure to its error kind. The `show` overloads
 * turn each parsed struct into one line of text, so a table of cases compares plain strings. A
 * second test feeds hand-made matches straight to each `from_matches`, and a third checks each
 * definition's description, option ids, option order and help text.
 */
#include <halvern/db/commands/make.hpp>
#include <halvern/db/commands/migrate.hpp>
#include <halvern/db/seed.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvern::db::commands {
namespace {

namespace parser = halvern::console::parser;
using seed::Seed;

// Parses `line` (after the command's name) with `T`'s definition and reads it into a `T`; the
// fields are then shown as one text, or the parser's error kind.
template <class T>
std::expected<T, parser::ErrorKind> parse(std::vector<std::string> line) {
    parser::Command command = T::definition();
    // The matcher is handed a whole line whose first word is the command name, so the caller's
    // words follow it.
    line.insert(line.begin(), command.name());
    auto matches = command.try_get_matches(line);
    // Both the match step and the read step can fail, and either one keeps only its error kind.
    if (!matches) return std::unexpected(matches.error().kind());
    auto value = T::from_matches(*matches);
    if (!value) return std::unexpected(value.error().kind());
    return std::move(*value);
}

// An absent value shows as `-` and a present one in quotes, so an empty string (`''`) stays
// distinct from absence.
std::string show(const std::optional<std::string>& text) { return text ? fmt::format("'{}'", *text) : "-"; }

// MigrateOptions nests its fields in `schema` and `seed_after`. They are flattened here in one
// fixed order, which the `none` string in the test repeats.
std::string show(const MigrateOptions& o) {
    return fmt::format("database={} force={} schema_path={} schema_only={} seed={} seeder={}", show(o.database), o.force,
                       show(o.schema.schema_path), o.schema.schema_only, o.seed_after.seed, show(o.seed_after.seeder));
}
std::string show(const Migrate& m) { return show(m.options); }
std::string show(const Fresh& f) { return show(f.options); }
std::string show(const Status& s) { return fmt::format("database={}", show(s.database)); }
std::string show(const Dump& d) {
    return fmt::format("database={} path={} prune={} without_migration_data={}", show(d.database), show(d.path), d.prune,
                       d.without_migration_data);
}
std::string show(const Make& m) { return fmt::format("name='{}' create={} table={}", m.name, show(m.create), show(m.table)); }
std::string show(const Seed& s) { return fmt::format("seeder={} database={} force={}", show(s.seeder), show(s.database), s.force); }

// The line is captured and parsed only when the case runs, so any failure is reported under that
// case's SCOPED_TRACE.
template <class T>
std::function<std::string()> parsed(std::vector<std::string> line) {
    return [line] {
        auto value = parse<T>(line);
        // Errors appear as the enum's integer value, the same text `error` builds for the expected
        // side.
        if (!value) return fmt::format("error {}", static_cast<int>(value.error()));
        return show(*value);
    };
}

std::string error(parser::ErrorKind kind) { return fmt::format("error {}", static_cast<int>(kind)); }

struct ParseCase {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
};

TEST(DatabaseCommandArguments, FillTheirStructsOrFailInTheParser) {
    using K = parser::ErrorKind;
    // This is what Migrate and Fresh show when no option is given: every flag false and every
    // optional absent.
    const std::string none = "database=- force=false schema_path=- schema_only=false seed=false seeder=-";
    // `--seeder` without `--seed` is kept as given. Long names take hyphens only, so
    // `--schema_path` is unknown. A repeated option, or `--create` together with `--table`, is a
    // conflict. `Seed` accepts one positional, so a second is unknown.
    const ParseCase cases[] = {
        {"migrate bare", parsed<Migrate>({}), none},
        {"migrate everything",
         parsed<Migrate>({"--database", "other", "--force", "--schema-path", "x.sql", "--schema-only", "--seed", "--seeder", "demo"}),
         "database='other' force=true schema_path='x.sql' schema_only=true seed=true seeder='demo'"},
        {"migrate seeder without seed", parsed<Migrate>({"--seeder", "demo"}),
         "database=- force=false schema_path=- schema_only=false seed=false seeder='demo'"},
        {"migrate schema-only alone", parsed<Migrate>({"--schema-only"}),
         "database=- force=false schema_path=- schema_only=true seed=false seeder=-"},
        {"migrate underscore long name", parsed<Migrate>({"--schema_path", "x"}), error(K::unknown_argument)},
        {"migrate database twice", parsed<Migrate>({"--database", "a", "--database", "b"}), error(K::argument_conflict)},
        {"migrate database without value", parsed<Migrate>({"--database"}), error(K::invalid_value)},
        {"fresh takes migrate's options", parsed<Fresh>({"--force", "--seed"}),
         "database=- force=true schema_path=- schema_only=false seed=true seeder=-"},
        {"status", parsed<Status>({"--database", "other"}), "database='other'"},
        {"status unknown option", parsed<Status>({"--force"}), error(K::unknown_argument)},
        {"dump empty path", parsed<Dump>({"--path", "", "--prune", "--without-migration-data"}),
         "database=- path='' prune=true without_migration_data=true"},
        {"make create", parsed<Make>({"create_posts_table", "--create", "posts"}), "name='create_posts_table' create='posts' table=-"},
        {"make table", parsed<Make>({"add_index", "--table", "posts"}), "name='add_index' create=- table='posts'"},
        {"make without name", parsed<Make>({}), error(K::missing_required_argument)},
        {"make create with table", parsed<Make>({"create_posts_table", "--create", "posts", "--table", "posts"}),
         error(K::argument_conflict)},
        {"seed bare", parsed<Seed>({}), "seeder=- database=- force=false"},
        {"seed everything", parsed<Seed>({"UserSeeder", "--database", "other", "--force"}),
         "seeder='UserSeeder' database='other' force=true"},
        {"seed two positionals", parsed<Seed>({"a", "b"}), error(K::unknown_argument)},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // `run` performs the parse now, inside the trace scope of its case.
        EXPECT_EQ(c.run(), c.expected);
    }
}

// Matches without the flag or the required value: the read step's own errors.
TEST(DatabaseCommandArguments, ReadingMatchesWithoutARequiredValueFails) {
    // Empty matches lack every entry, so each `from_matches` stops at its first required flag, and
    // the message names that flag's id. Optional fields are skipped, which is why Seed reports
    // `force` rather than `seeder`, and Dump reports `prune` rather than `database`.
    const parser::Matches empty;
    auto message = [](const auto& result) {
        EXPECT_EQ(result.error().kind(), parser::ErrorKind::missing_required_argument);
        return result.error().message().value_or("");
    };
    const std::string prefix = "the following required argument was not provided: ";
    EXPECT_EQ(message(Make::from_matches(empty)), prefix + "name");
    EXPECT_EQ(message(Seed::from_matches(empty)), prefix + "force");
    EXPECT_EQ(message(MigrateOptions::from_matches(empty)), prefix + "force");
    EXPECT_EQ(message(Migrate::from_matches(empty)), prefix + "force");
    EXPECT_EQ(message(SchemaOptions::from_matches(empty)), prefix + "schema_only");
    EXPECT_EQ(message(SeedAfter::from_matches(empty)), prefix + "seed");
    EXPECT_EQ(message(Dump::from_matches(empty)), prefix + "prune");

    // With `prune` there, the next flag is the one missing.
    parser::Matches only_prune;
    // Only the presence of `prune` is recorded, so Dump now stops at its second required flag.
    only_prune.entry("prune");
    EXPECT_EQ(message(Dump::from_matches(only_prune)), prefix + "without_migration_data");
}

TEST(DatabaseCommandArguments, DefinitionsHaveTheirNamesDescriptionsAndOptionOrder) {
    struct Definition {
        parser::Command command;
        const char* about;
        std::vector<std::string> ids;
    };
    // Migrate and Fresh share the same options in the same order.
    const std::vector<std::string> migrate_ids = {"database", "force", "schema_path", "schema_only", "seed", "seeder"};
    const Definition definitions[] = {
        {Migrate::definition(), "Run the pending migrations", migrate_ids},
        {Fresh::definition(), "Drop all tables and run every migration", migrate_ids},
        {Status::definition(), "List migrations and their status", {"database"}},
        {Dump::definition(), "Dump the database schema to a file", {"database", "path", "prune", "without_migration_data"}},
        {Make::definition(), "Create a migration", {"name", "create", "table"}},
        {Seed::definition(), "Seed the database", {"seeder", "database", "force"}},
    };
    for (const Definition& d : definitions) {
        SCOPED_TRACE(d.command.name());
        EXPECT_EQ(d.command.get_about(), d.about);
        std::vector<std::string> ids;
        // The ids are collected in the order the definition declares its arguments.
        for (const parser::Arg& arg : d.command.args()) ids.push_back(arg.id_);
        EXPECT_EQ(ids, d.ids);
        // Each definition must report no problem of its own.
        EXPECT_EQ(d.command.problem(), std::nullopt);
    }
    // The id `schema_path` is exposed as the long option `schema-path`, with the underscore turned
    // into a hyphen.
    EXPECT_EQ(Migrate::definition().find_arg("schema_path")->long_, "schema-path");
    EXPECT_EQ(Make::definition().find_arg("create")->value_name_, "TABLE");
    EXPECT_EQ(Make::definition().find_arg("table")->value_name_, "TABLE");

    const std::string help = Migrate::definition().render_help(false);
    EXPECT_NE(help.find("Run the pending migrations"), std::string::npos);
    // Each search starts where the previous option was found, so the loop fails unless the help
    // lists the options in exactly this order.
    std::size_t at = 0;
    for (const char* option : {"--database", "--force", "--schema-path", "--schema-only", "--seed", "--seeder"}) {
        at = help.find(option, at);
        ASSERT_NE(at, std::string::npos) << option << " in\n" << help;
    }
}

}  // namespace
}  // namespace halvern::db::commands
