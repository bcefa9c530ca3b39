/*
 * Keeps one type-erased handle per type under the shared state's mutex: find gives null when none
 * is stored, and insert keeps any earlier handle, returning the one now stored.
 */
#include <halvern/auth/auth_cache.hpp>

namespace halvern::auth::guard {

std::shared_ptr<void> AuthCache::find(std::type_index type) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->handles.find(type);
    return found == state_->handles.end() ? nullptr : found->second;
}

std::shared_ptr<void> AuthCache::insert(std::type_index type, std::shared_ptr<void> handle) const {
    std::lock_guard lock(state_->mutex);
    auto [at, inserted] = state_->handles.emplace(type, std::move(handle));
    return at->second;
}

}  // namespace halvern::auth::guard
