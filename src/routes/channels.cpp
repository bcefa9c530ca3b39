#include "routes/channels.hpp"

#include <halvern/task/task.hpp>

namespace app::routes::channels {

void routes(halvern::broadcast::channels::Channels& channels) {
    // Only a signed-in requester may subscribe: a private channel's signature admits whoever
    // holds it to the broadcast server.
    channels.private_("example-channel", []() -> halvern::task::Task<bool> {
        // SEAM(auth): allowed when the `web` guard has a signed-in user; until sessions and the
        // guard are built every requester is a guest.
        co_return false;
    });
}

}  // namespace app::routes::channels
