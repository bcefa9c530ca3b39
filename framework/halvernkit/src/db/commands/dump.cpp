/*
 * Implements the `schema:dump` command. It resolves the database manager from the container and
 * picks a connection. It then asks the schema-dump module to write that connection's schema to a
 * file under the app's base path and reports the file's path. With the prune flag, and only after
 * a successful dump, it deletes the migration source files in database/migrations and makes sure
 * the directory and a placeholder file exist. migration_count formats the pruned count here and
 * the run count in the migrate command.
 */
#include <halvern/db/commands/migrate.hpp>
#include <halvern/db/commands/production.hpp>

#include <halvern/config/config.hpp>
#include <halvern/config/current.hpp>
#include <halvern/console/console.hpp>
#include <halvern/container/inject.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/migrations/schema_dump.hpp>

#include <halvern/db/commands/make.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace halvern::db::commands {

namespace {

// Identifies this command to the container when it injects the database manager.
constexpr std::string_view kRequester = "halvern::db::commands::Dump";

}  // namespace

// The singular form is used only for exactly one: 0 gives "0 migrations", 1 gives "1 migration", 2
// gives "2 migrations".
std::string migration_count(std::uint64_t count) {
    return count == 1 ? std::string("1 migration") : fmt::format("{} migrations", count);
}

// Returns how many migration files were removed. A missing directory is not an error: the deletion
// loop is skipped, the directory is created below, and the result is 0.
Result<std::uint64_t> prune_migrations(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    // Every failure exit wraps the I/O error code with the directory in its context.
    auto failed = [&](std::error_code code) {
        return std::unexpected(error::Error::from_io_error(code).context(fmt::format("failed to prune `{}`", dir.string())));
    };
    std::uint64_t deleted = 0;
    std::error_code code;
    if (fs::is_directory(dir, code)) {
        fs::directory_iterator it(dir, code);
        if (code) return failed(code);
        // increment(code) is used instead of ++ so that a failing step sets code instead of
        // throwing; the iterator then equals the end, the loop stops, and the check after it
        // reports the error.
        for (; it != fs::directory_iterator(); it.increment(code)) {
            const fs::path& path = it->path();
            const std::string name = path.filename().string();
            std::error_code kind;
            // Only regular files whose extension matches kMigrationExtension and whose name has no
            // leading dot are deleted, so subdirectories and the dotted placeholder survive. The
            // file-type check writes to its own error code so it cannot overwrite code; when the
            // check fails, the entry is skipped.
            if (!it->is_regular_file(kind) || name.starts_with('.') || path.extension() != fmt::format(".{}", kMigrationExtension)) {
                continue;
            }
            // remove returns false without an error when the file is already gone. Such a file
            // still counts toward deleted, and only a set code aborts the prune.
            if (!fs::remove(path, code) && code) return failed(code);
            ++deleted;
        }
        if (code) return failed(code);
    }
    // This succeeds when the directory already exists, and it creates the directory when the first
    // check found none.
    fs::create_directories(dir, code);
    if (code) return failed(code);
    const fs::path keep = dir / ".gitkeep";
    // symlink_status does not follow a link, so a dangling link at that name counts as present and
    // is left alone.
    if (!fs::exists(fs::symlink_status(keep, code))) {
        // Created only when absent: an existing one is never touched.
        int fd = ::open(keep.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // EEXIST means the file appeared between the check and the open; it is accepted as
        // present.
        if (fd < 0 && errno != EEXIST) return failed(std::error_code(errno, std::generic_category()));
        if (fd >= 0) ::close(fd);
    }
    return deleted;
}

// Gathers the injected manager and the configured base path and passes them to run, which takes
// both as parameters.
task::Task<Result<halvern::console::ExitCode>> Dump::handle(halvern::console::Console& console) const {
    auto manager = co_await container::inject<DatabaseManager>(kRequester);
    if (!manager) co_return std::unexpected(std::move(manager).error());
    co_return co_await run(**manager, config::current()->app.base_path, console);
}

task::Task<Result<halvern::console::ExitCode>> Dump::run(const DatabaseManager& manager, std::filesystem::path base_path,
                                                         halvern::console::Console& console) const {
    // Resolves the connection named by database. Its name also names the default dump file.
    auto chosen = connection(manager, database);
    if (!chosen) co_return std::unexpected(std::move(chosen).error());
    // Without a path option, a connection named "main" gives "<kDirectory>/main-schema.sql". The
    // shown string is joined to base_path for writing and printed as-is in the success message.
    const std::string shown = path ? *path : fmt::format("{}/{}-schema.sql", migrations::schema_dump::kDirectory, chosen->name());
    // The last argument is true unless without_migration_data was set.
    auto dumped = co_await migrations::schema_dump::dump(*chosen, base_path / shown, !without_migration_data);
    if (!dumped) co_return std::unexpected(std::move(dumped).error());
    console.success(fmt::format("Database schema dumped to `{}`.", shown));
    if (prune) {
        // After the dump only: a failed dump never deletes a migration.
        auto pruned = prune_migrations(base_path / "database/migrations");
        if (!pruned) co_return std::unexpected(std::move(pruned).error());
        console.success(fmt::format("{} pruned.", migration_count(*pruned)));
    }
    co_return 0;
}

}  // namespace halvern::db::commands
