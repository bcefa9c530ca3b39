#include <halvern/db/commands/production.hpp>

#include <halvern/config/config.hpp>
#include <halvern/config/current.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/prompt.hpp>

namespace halvern::db::commands {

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

Result<AnyConnection> connection(const DatabaseManager& manager, const std::optional<std::string>& name) {
    return name ? manager.connection(*name) : manager.default_connection();
}

}  // namespace halvern::db::commands
