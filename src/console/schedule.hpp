#pragma once

namespace halvern::config {
struct Config;
}
namespace halvern::schedule {
class Schedule;
}

namespace app::console {

/// The journal's schedule: `inspire` at minute 0 of every hour.
void schedule(halvern::schedule::Schedule& schedule, const halvern::config::Config& config);

}  // namespace app::console
