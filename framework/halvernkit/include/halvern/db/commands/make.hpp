#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::console {
class Console;
}

namespace halvern::db::commands {

/// The extension of the application's migration sources: the files `make:migration` writes and
/// `schema:dump --prune` deletes.
inline constexpr std::string_view kMigrationExtension = "cpp";

/// The body a new migration gets: a table to create, a table to change, or nothing yet.
struct MigrationStub {
    enum class Kind : std::uint8_t { create, alter, plain };
    Kind kind = Kind::plain;
    std::string table;

    bool operator==(const MigrationStub&) const = default;
};

/// The stub a snake-case migration name suggests: "create_{table}_table" or "create_{table}"
/// creates; "…_(to|from|in)_{table}_table" or "…_(to|from|in)_{table}" changes; else plain.
[[nodiscard]] MigrationStub guess_table(std::string_view name);

/// The new migration's source text (LF line ends).
[[nodiscard]] std::string migration_template(const MigrationStub& stub);

/// `make:migration NAME [--create TABLE | --table TABLE]`: writes a new migration source under
/// "database/migrations", named after the clock's time and the snake-case name. Touches no database.
struct Make {
    std::string name{};
    std::optional<std::string> create{};
    std::optional<std::string> table{};

    static halvern::console::parser::Command definition();
    static std::expected<Make, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);

    /// Writes the file under the configured base path at the application clock's time.
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;

    /// Writes the file under `base_path`, named with `now`; prints "Migration created at `{}`.".
    /// Fails on an invalid name (nothing written) or with "failed to write `{}`" (the relative path).
    [[nodiscard]] Result<halvern::console::ExitCode> make_in(halvern::console::Console& console,
                                                             const std::filesystem::path& base_path,
                                                             std::chrono::sys_seconds now) const;

    /// Creates `path`'s directories and the file itself, only when no file of that name exists.
    [[nodiscard]] static Result<void> write(const std::filesystem::path& path, const MigrationStub& stub);
};

}  // namespace halvern::db::commands
