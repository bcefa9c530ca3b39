#pragma once

#include <halvern/console/commands.hpp>

namespace halvern::foundation::providers {

/// The framework's built-in commands in their fixed order: the foundation's own, then the
/// scheduler's, the queue's, the workflow engine's and the database's.
void register_framework_commands(halvern::console::Commands& commands);

}  // namespace halvern::foundation::providers
