/*
 * Decides a win with probability chances/total from a random 32-bit number. An override can hand
 * out fixed or queued outcomes in its place.
 */
#include <halvern/lottery/lottery.hpp>

#include <halvern/str/random.hpp>

#include <array>

namespace halvern::lottery {

std::optional<bool> LotteryOverride::next() noexcept {
    // The Fixed form gives the same outcome on every call. A Queue gives each outcome once, in
    // order, then none, so odds falls back to a real draw.
    if (const auto* fixed = std::get_if<Fixed>(&form_)) return fixed->outcome;
    if (auto* queue = std::get_if<Queue>(&form_)) {
        if (queue->empty()) return std::nullopt;
        bool outcome = queue->front();
        queue->pop_front();
        return outcome;
    }
    return std::nullopt;
}

bool draw_with(std::uint32_t chances, std::uint32_t total, std::optional<std::uint32_t> random) noexcept {
    if (total == 0 || !random) return false;
    // A win is a remainder below `chances`. With chances 3, total 10 and random 27, the remainder
    // 7 loses; chances at or above total always win.
    return *random % total < chances;
}

bool draw(std::uint32_t chances, std::uint32_t total) noexcept {
    if (total == 0) return false;
    std::array<std::uint8_t, 4> bytes{};
    // When fill_random returns true, no number is used and the draw is lost.
    if (str::random::fill_random(bytes)) return draw_with(chances, total, std::nullopt);
    // The four bytes are assembled little-endian.
    std::uint32_t number = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return draw_with(chances, total, number);
}

}  // namespace halvern::lottery
