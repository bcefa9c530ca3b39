/*
 * Hands out one routing state per connection, created on first request under the lock and returned
 * again for every later request.
 */
#include <halvern/db/routing.hpp>

namespace halvern::db::routing {

std::shared_ptr<RoutingState> RoutingMap::get(std::uintptr_t connection) {
    std::lock_guard lock(mutex_);
    auto& record = records_[connection];
    if (!record) record = std::make_shared<RoutingState>();
    return record;
}

}  // namespace halvern::db::routing
