#pragma once

namespace halvern::console {
class Commands;
}

namespace halvern::foundation::commands {

/// Registers the framework's own commands in their order: `serve`, `key:generate`, `list` and
/// `help`, then those of the scheduler, the queue, the workflow engine and the database.
void register_builtin_commands(halvern::console::Commands& commands);

}  // namespace halvern::foundation::commands
