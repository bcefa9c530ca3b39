#pragma once

#include <halvern/console/parser/command.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::db::commands {

namespace parser = halvern::console::parser;

/// The read error of a value the matches lack: "the following required argument was not
/// provided: {id}". The parser enforces these first, so it marks a definition that doesn't match.
[[nodiscard]] parser::ParseError missing_argument(std::string_view id);

/// "--schema-path PATH" and "--schema-only", shared by `migrate` and `migrate:fresh`.
struct SchemaOptions {
    std::optional<std::string> schema_path{};
    bool schema_only = false;

    /// Adds the group's arguments to `command`, in field order.
    static void augment(parser::Command& command);
    static std::expected<SchemaOptions, parser::ParseError> from_matches(const parser::Matches& matches);
};

/// "--seed" and "--seeder SEEDER", shared by `migrate` and `migrate:fresh`. Either one seeds.
struct SeedAfter {
    bool seed = false;
    std::optional<std::string> seeder{};

    static void augment(parser::Command& command);
    static std::expected<SeedAfter, parser::ParseError> from_matches(const parser::Matches& matches);
};

/// The options `migrate` and `migrate:fresh` share.
struct MigrateOptions {
    std::optional<std::string> database{};
    bool force = false;
    SchemaOptions schema{};
    SeedAfter seed_after{};

    static void augment(parser::Command& command);
    static std::expected<MigrateOptions, parser::ParseError> from_matches(const parser::Matches& matches);
};

}  // namespace halvern::db::commands
