#pragma once

#include <halvern/db/connection.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Schema dumps: one SQL file with a database's whole schema and, optionally, the rows of its
// `migrations` table, written and loaded through SQLite's command-line shell. A database without
// migrations loads its dump first and then runs only the migrations the dump doesn't record.
namespace halvern::db::migrations::schema_dump {

/// Where dumps live below the application's base path.
inline constexpr std::string_view kDirectory = "database/schema";

/// One dump: its file path and its SQL text.
class SchemaDump {
public:
    SchemaDump(std::filesystem::path path, std::string contents) noexcept
        : path_(std::move(path)), contents_(std::move(contents)) {}

    /// The file at `path` read whole; none when there is no such file (a directory counts as
    /// none), "failed to read `{}`: {}" when it can't be read.
    static Result<std::optional<SchemaDump>> read(const std::filesystem::path& path,
                                                  std::source_location location = std::source_location::current());

    const std::filesystem::path& path() const noexcept { return path_; }
    const std::string& contents() const noexcept { return contents_; }
    /// The path relative to `base_path` when it lies below it, else the whole path.
    std::string display_path(const std::filesystem::path& base_path) const;

private:
    std::filesystem::path path_;
    std::string contents_;
};

/// The dumps the executable carries, by connection name; dumps not carried are found on disk.
class SchemaDumps {
public:
    /// From the carried files (file name, contents), in order: "{connection}-schema.dump" replaces
    /// an earlier dump of its connection, "{connection}-schema.sql" is kept only when the
    /// connection has none yet; other files are ignored.
    static SchemaDumps from_files(std::span<const std::pair<std::string_view, std::string_view>> files);

    /// The carried dump of `connection`, else "{connection}-schema.dump" and then
    /// "{connection}-schema.sql" below `base_path`'s dump directory; a read error stops the search.
    Result<std::optional<SchemaDump>> find(std::string_view connection, const std::filesystem::path& base_path,
                                           std::source_location location = std::source_location::current()) const;

    std::size_t size() const noexcept { return dumps_.size(); }

private:
    std::map<std::string, SchemaDump, std::less<>> dumps_;
};

/// What the shell needs to reach a connection's database.
struct SqliteDatabase {
    std::vector<std::string> args;                            ///< the database file
    std::vector<std::pair<std::string, std::string>> env;     ///< always empty for SQLite
    bool in_memory = false;
};

/// The database of a SQLite connection (from its settings, against its base path).
Result<SqliteDatabase> sqlite_database(const AnyConnection& connection);

/// One run of a tool: `program options... database... args...`, with `input` on its standard
/// input. The program is found on the search path once and run by its absolute path, with an
/// argument vector: nothing goes through a shell.
struct ToolCommand {
    std::string program;
    std::vector<std::string> options;
    SqliteDatabase database;
    std::vector<std::string> args;
    std::optional<std::string> input;
};

/// Runs the tool and gives its standard output (invalid UTF-8 replaced). "schema dumps need `{}`,
/// which isn't installed; install {}, such as the `{}` package" when it isn't on the search path;
/// "failed to run `{}`: {}" when it can't start; "`{}` failed: {}" with its trimmed standard error
/// (or its exit status when that is empty) when it fails.
task::Task<Result<std::string>> run_tool(ToolCommand command,
                                         std::source_location location = std::source_location::current());

/// Writes the connection's schema (without SQLite's internal tables and the shadow tables of
/// virtual tables) to `output`, and the rows of its `migrations` table when `with_migrations`
/// and it has one. The file is replaced only once the whole text is ready.
task::Task<Result<>> dump(AnyConnection connection, std::filesystem::path output, bool with_migrations,
                          std::source_location location = std::source_location::current());

/// Loads a dump into the connection's database, all or nothing: the shell runs it in safe mode
/// inside one transaction and stops at the first failing statement. An in-memory database runs
/// the text on the connection itself.
task::Task<Result<>> load(AnyConnection connection, const SchemaDump& dump,
                          std::source_location location = std::source_location::current());

}  // namespace halvern::db::migrations::schema_dump
