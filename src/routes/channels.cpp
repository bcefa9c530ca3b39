#include "routes/channels.hpp"

#include <halvern/auth/guard.hpp>
#include <halvern/task/task.hpp>

#include "models/user.hpp"

namespace app::routes::channels {

void routes(halvern::broadcast::channels::Channels& channels) {
    // Only a signed-in requester may subscribe: a private channel's signature admits whoever
    // holds it to the broadcast server.
    channels.private_("example-channel",
                      [](halvern::auth::guard::Auth<models::user::User> auth) -> halvern::task::Task<halvern::Result<bool>> {
                          auto checking = auth.check();
                          co_return co_await std::move(checking);
                      });
}

}  // namespace app::routes::channels
