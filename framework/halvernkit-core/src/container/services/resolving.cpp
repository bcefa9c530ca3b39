/*
 * Chain entries link each build to the build that asked for it. `root` climbs through chained
 * entries to the nearest unchained one. `cycle` climbs through chained entries looking for the
 * target, and returns the path from the target down to this entry. Both stop at the first entry
 * that is no longer active.
 */
#include <halvern/container/services/resolving.hpp>

#include <algorithm>

namespace halvern::container::services {

std::shared_ptr<Resolving> Resolving::make(ServiceId id, bool chained, std::shared_ptr<Resolving> parent) {
    return std::make_shared<Resolving>(std::move(id), chained, std::move(parent));
}

std::optional<ServiceId> Resolving::root() const {
    const Resolving* entry = this;
    while (entry->is_active()) {
        if (!entry->chained_) return entry->id_;
        // A chained entry with no parent has no unchained ancestor, so there is no root.
        if (entry->parent_ == nullptr) return std::nullopt;
        entry = entry->parent_.get();
    }
    return std::nullopt;
}

std::optional<std::vector<ServiceId>> Resolving::cycle(const ServiceId& target) const {
    std::vector<ServiceId> walked;
    // The walk also stops at the first unchained entry, which is a singleton build or a labelled
    // build. A cycle that passes through one of those is found by `begin_build`'s edges instead.
    for (const Resolving* entry = this; entry != nullptr && entry->is_active() && entry->chained_;
         entry = entry->parent_.get()) {
        walked.push_back(entry->id_);
        if (entry->id_ == target) {
            std::reverse(walked.begin(), walked.end());
            return walked;
        }
    }
    return std::nullopt;
}

}  // namespace halvern::container::services
