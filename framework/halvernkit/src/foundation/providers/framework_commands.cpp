/*
 * Sends command registration on to the foundation's builtin command registrar, so the framework's
 * command list sits behind one function.
 */
#include "foundation/providers/framework_commands.hpp"

#include <halvern/foundation/commands/builtin.hpp>

namespace halvern::foundation::providers {

void register_framework_commands(halvern::console::Commands& commands) { commands::register_builtin_commands(commands); }

}  // namespace halvern::foundation::providers
