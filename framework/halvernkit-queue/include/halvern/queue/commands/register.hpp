#pragma once

namespace halvern::console {
class Commands;
}

namespace halvern::queue::commands {

/// Registers the queue's commands: `queue:work`, `queue:clear`, `queue:restart`, `queue:pause`,
/// `queue:continue`, then the failed-job commands.
void register_commands(halvern::console::Commands& commands);

}  // namespace halvern::queue::commands
