#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace halvern::crypt::detail {

/// Fills `out` from the cryptographic random generator (seeded by the operating system); on
/// failure false, with the generator's error text in `failure`. Safe from any thread.
[[nodiscard]] bool random_bytes(std::span<std::uint8_t> out, std::string& failure);

}  // namespace halvern::crypt::detail
