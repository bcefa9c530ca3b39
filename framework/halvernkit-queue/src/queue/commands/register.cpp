/*
 * Registers the queue's console commands: the worker, queue clearing, the restart, pause and
 * continue controls, and then the failed-job commands through their own registration function.
 */
#include <halvern/queue/commands/register.hpp>

#include <halvern/console/commands.hpp>
#include <halvern/queue/commands/clear.hpp>
#include <halvern/queue/commands/control.hpp>
#include <halvern/queue/commands/failed.hpp>
#include <halvern/queue/commands/work.hpp>

namespace halvern::queue::commands {

void register_commands(halvern::console::Commands& commands) {
    commands.register_command<Work>()
        .register_command<Clear>()
        .register_command<control::Restart>()
        .register_command<control::Pause>()
        .register_command<control::Continue>();
    failed::register_commands(commands);
    // SEAM(batches): queue:retry-batch and queue:prune-batches.
}

}  // namespace halvern::queue::commands
