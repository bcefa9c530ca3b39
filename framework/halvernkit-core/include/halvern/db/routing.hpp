#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace halvern::db::routing {

/// The database layer's routing record for one connection within one context. The core only makes
/// it (empty, zero, false, false) and shares it; what the parts mean is the database layer's.
struct RoutingState {
    std::mutex mutex;
    std::optional<std::string> value;  ///< guarded by `mutex`
    /// Transactions open on the connection within the context; changed with acq_rel ordering.
    std::atomic<std::uint64_t> open_transactions{0};
    std::atomic<bool> first_flag{false};
    std::atomic<bool> second_flag{false};
};

/// One context's routing records, keyed by connection word. Records are never removed.
class RoutingMap {
public:
    /// The record for `connection`, made on first use. Thread-safe; the lock is held only for the
    /// look-up and the insertion.
    std::shared_ptr<RoutingState> get(std::uintptr_t connection);

private:
    std::mutex mutex_;
    std::unordered_map<std::uintptr_t, std::shared_ptr<RoutingState>> records_;
};

/// The shared routing record for `connection` in the context state that owns `map`.
inline std::shared_ptr<RoutingState> routing_state(RoutingMap& map, std::uintptr_t connection) {
    return map.get(connection);
}

}  // namespace halvern::db::routing
