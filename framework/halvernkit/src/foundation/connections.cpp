/*
 * Turns a configured connection count into a server limit: 0 means no limit (`nullopt`), and any
 * other value is capped at 2^61 - 1.
 */
#include <halvern/foundation/connections.hpp>

#include <algorithm>

namespace halvern::foundation::connections {

std::optional<std::uint64_t> limit(std::uint64_t max_connections) noexcept {
    if (max_connections == 0) return std::nullopt;
    return std::min(max_connections, (std::uint64_t{1} << 61) - 1);
}

}  // namespace halvern::foundation::connections
