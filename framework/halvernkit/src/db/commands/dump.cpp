#include <halvern/db/commands/migrate.hpp>
#include <halvern/db/commands/production.hpp>

#include <halvern/config/config.hpp>
#include <halvern/config/current.hpp>
#include <halvern/console/console.hpp>
#include <halvern/container/inject.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/migrations/schema_dump.hpp>

#include <fmt/format.h>

namespace halvern::db::commands {

namespace {
constexpr std::string_view kRequester = "halvern::db::commands::Dump";
}  // namespace

task::Task<Result<halvern::console::ExitCode>> Dump::handle(halvern::console::Console& console) const {
    auto manager = co_await container::inject<DatabaseManager>(kRequester);
    if (!manager) co_return std::unexpected(std::move(manager).error());
    co_return co_await run(**manager, config::current()->app.base_path, console);
}

task::Task<Result<halvern::console::ExitCode>> Dump::run(const DatabaseManager& manager, std::filesystem::path base_path,
                                                         halvern::console::Console& console) const {
    // SEAM(migrations): --prune deletes the migration sources once `migrate` can load the dump in
    // their place; until the runner exists, pruning would lose the migrations, so it is refused
    // before anything is written.
    if (prune) {
        co_return std::unexpected(
            error::Error::internal("`schema:dump --prune` needs the migrations runner, which this build doesn't have yet"));
    }
    auto chosen = connection(manager, database);
    if (!chosen) co_return std::unexpected(std::move(chosen).error());
    const std::string shown = path ? *path : fmt::format("{}/{}-schema.sql", migrations::schema_dump::kDirectory, chosen->name());
    auto dumped = co_await migrations::schema_dump::dump(*chosen, base_path / shown, !without_migration_data);
    if (!dumped) co_return std::unexpected(std::move(dumped).error());
    console.success(fmt::format("Database schema dumped to `{}`.", shown));
    co_return 0;
}

}  // namespace halvern::db::commands
