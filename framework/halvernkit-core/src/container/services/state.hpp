#pragma once

#include <halvern/container/services.hpp>
#include <halvern/container/services/service_id.hpp>
#include <halvern/container/services/slot.hpp>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace halvern::context {
class AppState;
}

namespace halvern::container::services::detail {

/// A wait-for edge: the build of `requester` waits for the build of `built`.
struct Edge {
    ServiceId requester;
    ServiceId built;
};

/// The container's shared state, behind every `Services` handle.
struct State {
    std::shared_ptr<const config::Config> config;
    std::weak_ptr<context::AppState> app;

    mutable std::shared_mutex slots_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<const Slot>> slots;

    mutable std::mutex building_mutex;
    std::vector<Edge> building;

    std::shared_ptr<const Slot> slot(std::type_index type) const {
        std::shared_lock lock(slots_mutex);
        auto found = slots.find(type);
        if (found == slots.end()) return nullptr;
        return found->second;
    }
};

/// `Services::begin_build` on the state itself.
Result<BuildGuard> begin_build(const std::shared_ptr<State>& state, ServiceId requester, ServiceId built);

}  // namespace halvern::container::services::detail
