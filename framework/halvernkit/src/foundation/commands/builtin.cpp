/*
 * Registers the built-in console commands on a command set. The foundation's own five commands
 * come first through chained register_command calls, then each subsystem adds its commands through
 * its own register_commands function.
 */
#include <halvern/foundation/commands/builtin.hpp>

#include <halvern/console/commands.hpp>
#include <halvern/db/commands/migrate.hpp>
#include <halvern/db/seed.hpp>
#include <halvern/foundation/commands/help.hpp>
#include <halvern/foundation/commands/key_generate.hpp>
#include <halvern/foundation/commands/list.hpp>
#include <halvern/foundation/commands/route_list.hpp>
#include <halvern/foundation/commands/serve.hpp>
#include <halvern/queue/commands/register.hpp>
#include <halvern/schedule/commands.hpp>
#include <halvern/workflow/commands.hpp>

namespace halvern::foundation::commands {

void register_builtin_commands(halvern::console::Commands& commands) {
    // register_command returns the command set, which lets these five registrations chain in one
    // statement.
    commands.register_command<Serve>()
        .register_command<RouteList>()
        .register_command<KeyGenerate>().register_command<List>().register_command<Help>();
    schedule::commands::register_commands(commands);
    queue::commands::register_commands(commands);
    workflow::commands::register_commands(commands);
    db::commands::register_commands(commands);
    db::seed::register_commands(commands);
}

}  // namespace halvern::foundation::commands
