#pragma once

#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

// Counting attempts against limits, for the throttle. SEAM(cache): the cache's rate limiter,
// counting in the configured store so counts are shared between processes, takes the place of
// `MemoryLimiter` as the default.
namespace halvern::rate_limit {

/// A number of attempts (at least 1) per span of milliseconds (at least 1).
struct Limit {
    std::uint32_t attempts = 1;
    std::uint64_t per_ms = 60'000;

    /// `attempts` per 60,000 ms.
    [[nodiscard]] static Limit per_minute(std::uint32_t attempts) noexcept { return Limit{attempts, 60'000}; }
    friend bool operator==(const Limit&, const Limit&) = default;
};

/// A limit used up: status 429, "Too Many Attempts.", with the wait until a new attempt counts and
/// the instant (Unix seconds) that wait ends.
struct TooManyAttempts {
    Limit limit;
    std::chrono::milliseconds retry_after{0};
    std::int64_t reset_at = 0;

    /// The framework error: status 429 with "retry-after" (whole seconds, at least 1),
    /// "x-ratelimit-limit", "x-ratelimit-remaining" "0" and "x-ratelimit-reset" for its page.
    [[nodiscard]] error::Error into_error() const;
};

/// An attempt counted, with what remains of the limit.
struct Allowed {
    Limit limit;
    std::uint32_t remaining = 0;
};

/// The outcome of one attempt.
using Attempt = std::variant<Allowed, TooManyAttempts>;

/// Counts attempts per key. Each count is atomic; thread-safe.
class Limiter {
public:
    virtual ~Limiter() = default;
    /// Counts one attempt of `key` under `limit`, or refuses when the limit is used up. Suspends.
    [[nodiscard]] virtual task::Task<Result<Attempt>> attempt(std::string key, Limit limit) = 0;
    /// Gives back one attempt of `key` counted under `limit`. Suspends.
    [[nodiscard]] virtual task::Task<Result<>> release(std::string key, Limit limit) = 0;
};

/// A limiter of this process's memory: a fixed window of `per_ms` for each key, starting at its
/// first attempt. `now` gives the time (the application's clock, frozen in tests).
class MemoryLimiter final : public Limiter {
public:
    using Now = std::function<std::chrono::system_clock::time_point()>;
    explicit MemoryLimiter(Now now);

    task::Task<Result<Attempt>> attempt(std::string key, Limit limit) override;
    task::Task<Result<>> release(std::string key, Limit limit) override;

    /// The limiter every throttle without one of its own shares, on the current application's
    /// clock (the system clock outside one).
    [[nodiscard]] static std::shared_ptr<Limiter> shared();

private:
    struct Window {
        std::uint32_t count = 0;
        std::chrono::system_clock::time_point ends;
    };
    Attempt count(const std::string& key, Limit limit);
    void prune(std::chrono::system_clock::time_point now);

    Now now_;
    std::mutex mutex_;
    std::map<std::string, Window, std::less<>> windows_;
};

}  // namespace halvern::rate_limit

template <>
struct fmt::formatter<halvern::rate_limit::TooManyAttempts> : fmt::formatter<std::string_view> {
    auto format(const halvern::rate_limit::TooManyAttempts&, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format("Too Many Attempts.", ctx);
    }
};
