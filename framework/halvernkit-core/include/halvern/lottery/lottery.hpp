#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <variant>

namespace halvern::lottery {

/// The application's test override of lottery draws: none (draws are random), a fixed outcome
/// for every draw, or a first-in first-out queue of outcomes (an empty queue acts as none). Not
/// synchronised: the application state guards it with its lottery mutex.
class LotteryOverride {
public:
    struct Fixed {
        bool outcome;
    };
    using Queue = std::deque<bool>;

    void clear() noexcept { form_ = std::monostate{}; }
    void fix(bool outcome) noexcept { form_ = Fixed{outcome}; }
    void queue(Queue outcomes) { form_ = std::move(outcomes); }

    /// The outcome this draw must have, or nothing when the draw is random. A queued outcome is
    /// used up.
    std::optional<bool> next() noexcept;

private:
    std::variant<std::monostate, Fixed, Queue> form_;
};

/// Whether a draw with `chances` out of `total` wins: the current application's override when it
/// decides, else `draw`. Outside the application the override is never asked. Never fails.
bool odds(std::uint32_t chances, std::uint32_t total);

/// A random draw: false for a total of 0; else 4 random bytes read little-endian, modulo `total`,
/// below `chances`. A failing random source loses, silently.
bool draw(std::uint32_t chances, std::uint32_t total) noexcept;

/// `draw` from given random bytes (nothing when the source failed).
bool draw_with(std::uint32_t chances, std::uint32_t total, std::optional<std::uint32_t> random) noexcept;

}  // namespace halvern::lottery
