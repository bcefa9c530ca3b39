/*
 * Holds two helpers shared by the database commands. The first asks for confirmation before a
 * command runs in production. The second picks the connection a command uses. When the default
 * connection fails only because the command ran outside the project, it turns that failure into a
 * message that names where `.env` was looked for.
 */
#include <halvern/db/commands/production.hpp>

#include <halvern/config/config.hpp>
#include <halvern/config/current.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/prompt.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace halvern::db::commands {

// Returns true without asking when the command is forced or not in production. Otherwise the
// prompt defaults to no, a prompt failure becomes an error, and a declined answer prints an info
// line and yields false.
task::Task<Result<bool>> confirm_in_production(bool force, halvern::console::Console& console) {
    if (force || !config::current()->app.environment.is_production()) co_return true;
    console.warning("The application is in production.");
    auto answer = co_await halvern::console::prompt::Confirm(console, "Are you sure you want to run this command?")
                      .with_default(false)
                      .interact();
    if (!answer) co_return std::unexpected(error::Error::make(std::move(answer).error()));
    if (!*answer) {
        console.info("Command cancelled.");
        co_return false;
    }
    co_return true;
}

// A named connection is looked up directly. Without a name, the default is tried, and its failure
// is returned unchanged unless the checks below point to a missing `.env`.
Result<AnyConnection> connection(const DatabaseManager& manager, const std::optional<std::string>& name) {
    if (name) return manager.connection(*name);
    auto found = manager.default_connection();
    if (found) return found;
    // Run outside the project, no `.env` is read and the defaults name a connection that was
    // never configured: say where `.env` was looked for, which is what the operator has to change.
    const std::string default_name = manager.default_name();
    const std::vector<std::string> names = manager.connection_names();
    // The default name is configured, so its failure has some other cause and passes through as it
    // is.
    if (std::find(names.begin(), names.end(), default_name) != names.end()) return found;
    std::error_code failed;
    const std::filesystem::path folder = std::filesystem::current_path(failed);
    // If the working folder can't be read, a `.env` exists there, or `DB_CONNECTION` is set, then
    // the defaults weren't the cause and the original failure stands.
    if (failed || std::filesystem::exists(folder / ".env", failed) || std::getenv("DB_CONNECTION") != nullptr) {
        return found;
    }
    std::filesystem::path base_path = std::filesystem::absolute(config::current()->app.base_path, failed).lexically_normal();
    if (!base_path.has_filename()) base_path = base_path.parent_path();  // "." ends in a separator
    return std::unexpected(error::Error::internal(fmt::format(
        "database connection `{}` isn't defined; no `.env` was found in `{}` and the environment names no "
        "`DB_CONNECTION`, so the defaults apply (the base path, `APP_BASE_PATH`, is `{}`): run the command in "
        "the project's folder",
        default_name, folder.string(), base_path.string())));
}

}  // namespace halvern::db::commands
