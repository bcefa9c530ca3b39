#pragma once

#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

// Counting attempts per name in the default cache store (a generic cell-rate algorithm): one
// number per name, the theoretical arrival time in nanoseconds since the epoch, changed by
// compare-and-swap, so every process sharing the store shares the limit.
namespace halvern::rate_limit {

/// A number of attempts (at least 1) per span of milliseconds (at least 1). Copied by value.
class Limit {
public:
    /// Panics with "a rate limit must allow at least one attempt" or "a rate limit's span must be
    /// at least a millisecond".
    Limit(std::uint32_t attempts, std::uint64_t span_ms);
    [[nodiscard]] static Limit per_minute(std::uint32_t attempts) { return Limit(attempts, 60'000); }

    [[nodiscard]] std::uint32_t attempts() const noexcept { return attempts_; }
    [[nodiscard]] std::uint64_t span_ms() const noexcept { return span_ms_; }
    friend bool operator==(const Limit&, const Limit&) = default;

private:
    std::uint32_t attempts_;
    std::uint64_t span_ms_;
};

/// An allowed attempt: the limit's attempts and how many more would be allowed now.
struct Allowance {
    std::uint32_t limit = 0;
    std::uint32_t remaining = 0;
    friend bool operator==(const Allowance&, const Allowance&) = default;
};

/// A refused attempt, and the error (status 429, "Too Many Attempts.") callers answer it with.
struct TooManyAttempts {
    std::uint32_t limit = 0;
    std::chrono::nanoseconds retry_after{0};

    /// "retry-after" (whole seconds, a started second counting, at least 1), "x-ratelimit-limit",
    /// "x-ratelimit-remaining" "0" and "x-ratelimit-reset" (Unix seconds), in that order.
    [[nodiscard]] error::Headers headers() const;
    friend bool operator==(const TooManyAttempts&, const TooManyAttempts&) = default;
};

/// `TooManyAttempts { limit: .., retry_after: .. }`.
void format_debug(std::string& out, const TooManyAttempts& refused);

/// How a decision treats the stored count.
enum class Mode { attempt, check, hit };

class Limiter;

/// A granted attempt, which can be given back.
struct Attempt {
    std::uint32_t limit = 0;
    std::uint32_t remaining = 0;
    /// The limiter that granted it, kept for `refund`.
    std::shared_ptr<const Limiter> limiter;

    /// Gives one interval back, never moving the count before now. Suspends.
    [[nodiscard]] task::Task<Result<>> refund() const;
};

/// One limit applied to one name. Its key is "rate_limit:{name}", or for a name over 64 bytes
/// "rate_limit:sha256:{hex}", so every key fits a 255-character column and long names (e-mail
/// and client addresses) stay out of the cache's events.
class Limiter {
public:
    Limiter(std::string_view name, Limit limit);

    [[nodiscard]] const std::string& key() const noexcept { return key_; }
    [[nodiscard]] std::uint64_t interval_ns() const noexcept { return interval_ns_; }
    [[nodiscard]] std::uint64_t span_ns() const noexcept { return span_ns_; }
    [[nodiscard]] std::uint32_t attempts() const noexcept { return attempts_; }

    /// Counts one attempt when allowed. Suspends; fails only when the count can't be read or written.
    [[nodiscard]] task::Task<Result<std::variant<Attempt, TooManyAttempts>>> attempt() const;
    /// A decision in `mode` (the engine of `attempt`, `check` and `hit`).
    [[nodiscard]] task::Task<Result<std::variant<Allowance, TooManyAttempts>>> decide(Mode mode) const;
    /// The update loop of a refund.
    [[nodiscard]] task::Task<Result<>> refund() const;

private:
    std::string key_;
    std::uint64_t interval_ns_;
    std::uint64_t span_ns_;
    std::uint32_t attempts_;
};

/// The cache key of `name`, as `Limiter` makes it.
[[nodiscard]] std::string key_for(std::string_view name);

/// Reports without counting.
[[nodiscard]] task::Task<Result<std::variant<Allowance, TooManyAttempts>>> check(std::string name, Limit limit);
/// Counts even when the limit is exceeded.
[[nodiscard]] task::Task<Result<>> hit(std::string name, Limit limit);
/// Removes the name's count.
[[nodiscard]] task::Task<Result<>> clear(std::string name);

}  // namespace halvern::rate_limit

template <>
struct fmt::formatter<halvern::rate_limit::TooManyAttempts> : fmt::formatter<std::string_view> {
    auto format(const halvern::rate_limit::TooManyAttempts&, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format("Too Many Attempts.", ctx);
    }
};
