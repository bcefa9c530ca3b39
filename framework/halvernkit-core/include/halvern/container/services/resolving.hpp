#pragma once

#include <halvern/container/services/service_id.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace halvern::container::services {

/// One entry of a resolution chain: the build of `id`, active until its factory run ends. A root
/// entry starts a chain (a singleton build or a labelled build); a chained entry is a factory-slot
/// build that continues its parent's chain in the resolver's task. Shared by pointer; thread-safe.
class Resolving {
public:
    Resolving(ServiceId id, bool chained, std::shared_ptr<Resolving> parent) noexcept
        : id_(std::move(id)), parent_(std::move(parent)), chained_(chained) {}

    /// A new active entry.
    static std::shared_ptr<Resolving> make(ServiceId id, bool chained,
                                           std::shared_ptr<Resolving> parent = nullptr);

    const ServiceId& id() const noexcept { return id_; }
    bool chained() const noexcept { return chained_; }
    const std::shared_ptr<Resolving>& parent() const noexcept { return parent_; }

    bool is_active() const noexcept { return !done_.load(std::memory_order_acquire); }
    /// Marks the factory run as ended; the entry never becomes active again.
    void finish() noexcept { done_.store(true, std::memory_order_release); }

    /// The id of the nearest enclosing root build: none when this entry is finished, or when a
    /// chained entry has no parent; a chained entry asks its parent.
    std::optional<ServiceId> root() const;

    /// The cycle that resolving `target` here would close, outermost entry first, found on the
    /// active chained part of the chain only (root entries end the walk); none when there is none.
    std::optional<std::vector<ServiceId>> cycle(const ServiceId& target) const;

private:
    ServiceId id_;
    std::shared_ptr<Resolving> parent_;
    std::atomic<bool> done_{false};
    bool chained_;
};

}  // namespace halvern::container::services
