/*
 * Registers the console provider's parts: an owned Inspiring object built from
 * Inspiring::builtin(), then the framework's built-in commands.
 */
#include <halvern/foundation/components.hpp>
#include <halvern/foundation/inspiring/inspiring.hpp>
#include <halvern/foundation/providers/builtin.hpp>

#include "foundation/providers/framework_commands.hpp"

namespace halvern::foundation::providers {

void ConsoleServiceProvider::register_(Components& components) const {
    components.register_owned(std::make_shared<inspiring::Inspiring>(inspiring::Inspiring::builtin()));
    // The commands go into the Components' command list, which check_components checks before it
    // moves into the application state.
    register_framework_commands(components.commands());
}

}  // namespace halvern::foundation::providers
