#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

// The hasher behind the input and field value hashes: a running 64-bit state that takes words
// and texts. Equal inputs fed in the same order give equal hashes; nothing more is promised.
namespace halvern::validation::hashing {

class Hasher {
public:
    void write(std::uint64_t word) noexcept {
        state_ ^= word + 0x9E3779B97F4A7C15ULL + (state_ << 6) + (state_ >> 2);
        state_ *= 0xBF58476D1CE4E5B9ULL;
        state_ ^= state_ >> 31;
    }
    void write(std::string_view text) noexcept {
        write(text.size());
        write(std::hash<std::string_view>{}(text));
    }
    [[nodiscard]] std::size_t finish() const noexcept { return static_cast<std::size_t>(state_); }

private:
    std::uint64_t state_ = 0x51ED270B27F3A2C1ULL;
};

}  // namespace halvern::validation::hashing
