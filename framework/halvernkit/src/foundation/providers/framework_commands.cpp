#include "foundation/providers/framework_commands.hpp"

namespace halvern::foundation::providers {

void register_framework_commands(console::Commands& commands) {
    // SEAM(commands): the foundation's `serve`, `route:list`, `key:generate`, `list` and `help`.
    // SEAM(schedule): `halvern::schedule::commands::register`.
    // SEAM(queue): `halvern::queue::commands::register`.
    // SEAM(workflows): `halvern::workflow::commands::register`.
    // SEAM(migrations): `halvern::db::commands::register`, then `halvern::db::seed::register`.
    (void)commands;
}

}  // namespace halvern::foundation::providers
