#pragma once

#include <halvern/broadcast/channels.hpp>

namespace app::routes::channels {

/// The journal's broadcast channels.
void routes(halvern::broadcast::channels::Channels& channels);

}  // namespace app::routes::channels
