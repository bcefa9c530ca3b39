#pragma once

#include <cstdint>
#include <optional>

namespace halvern::foundation::connections {

/// The connection permits for SERVER_MAX_CONNECTIONS: none (no limit) for 0, else the limit capped
/// at 2^61 - 1.
[[nodiscard]] std::optional<std::uint64_t> limit(std::uint64_t max_connections) noexcept;

}  // namespace halvern::foundation::connections
