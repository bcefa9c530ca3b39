#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace halvern::auth::guard {

/// The request's guard handles, one per user type. The kernel attaches one to every request;
/// copies share it. Thread-safe.
class AuthCache {
public:
    AuthCache() : state_(std::make_shared<State>()) {}
    /// The handle stored for `type`, or nullptr.
    [[nodiscard]] std::shared_ptr<void> find(std::type_index type) const;
    /// Stores `handle` unless one is there already; returns the one kept.
    std::shared_ptr<void> insert(std::type_index type, std::shared_ptr<void> handle) const;

private:
    struct State {
        std::mutex mutex;
        std::map<std::type_index, std::shared_ptr<void>> handles;
    };
    std::shared_ptr<State> state_;
};

}  // namespace halvern::auth::guard
