/*
 * Finds the registry entry whose user type matches exactly, scanning in order; returns null when
 * none does.
 */
#include <halvern/auth/user_provider.hpp>

namespace halvern::auth {

const UserCapability* user_capability(const std::type_info& type) noexcept {
    for (const UserCapability& item : USER_CAPABILITY_REGISTRY().items()) {
        if (*item.user_type == type) return &item;
    }
    return nullptr;
}

}  // namespace halvern::auth
