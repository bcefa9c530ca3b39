/*
 * Registers the journal's schedule, running the inspire command hourly; the configuration is
 * ignored.
 */
#include "console/schedule.hpp"

#include <halvern/schedule/schedule.hpp>

namespace app::console {

void schedule(halvern::schedule::Schedule& schedule, const halvern::config::Config&) {
    schedule.command("inspire").hourly();
}

}  // namespace app::console

HALVERN_SCHEDULE(app::console::schedule)
