/*
 * Counts attempts per key in fixed in-memory windows and turns a refusal into a 429 error. count
 * holds the mutex across the whole read-modify-write of one key's window and prunes expired
 * windows once the map is large. attempt and release wrap that state as tasks, and shared hands
 * out one process-wide limiter timed by the application clock.
 */
#include <halvern/rate_limit/limiter.hpp>

#include <halvern/clock/clock.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>

namespace halvern::rate_limit {

namespace {

// Windows are pruned once this many keys are held, so idle keys don't pile up.
constexpr std::size_t kPruneAt = 4096;

// Reads the current context's application clock when a context is active, else the system clock.
std::chrono::system_clock::time_point application_now() {
    if (auto context = context::Context::try_current()) return context->app().clock().now();
    return std::chrono::system_clock::now();
}

}  // namespace

error::Error TooManyAttempts::into_error() const {
    // Milliseconds are rounded up to whole seconds, with a floor of 1: 1500 ms gives 2, and 0 ms
    // gives 1.
    auto seconds = (retry_after.count() + 999) / 1000;
    if (seconds < 1) seconds = 1;
    return error::Error::make_with_status(429, *this)
        .with_header("retry-after", std::to_string(seconds))
        .with_header("x-ratelimit-limit", std::to_string(limit.attempts))
        .with_header("x-ratelimit-remaining", "0")
        .with_header("x-ratelimit-reset", std::to_string(reset_at));
}

MemoryLimiter::MemoryLimiter(Now now) : now_(std::move(now)) {}

Attempt MemoryLimiter::count(const std::string& key, Limit limit) {
    auto now = now_();
    std::lock_guard lock(mutex_);
    if (windows_.size() >= kPruneAt) prune(now);
    Window& window = windows_[key];
    // An expired window restarts at count 0 and lasts per_ms from this attempt, not from the old
    // end.
    if (now >= window.ends) window = Window{0, now + std::chrono::milliseconds(limit.per_ms)};
    if (window.count >= limit.attempts) {
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(window.ends - now);
        auto reset = std::chrono::ceil<std::chrono::seconds>(window.ends.time_since_epoch()).count();
        return TooManyAttempts{limit, wait, static_cast<std::int64_t>(reset)};
    }
    // With attempts 3, the first three calls report 2, 1 and 0 remaining, and the fourth is
    // refused until the window ends.
    ++window.count;
    return Allowed{limit, limit.attempts - window.count};
}

void MemoryLimiter::prune(std::chrono::system_clock::time_point now) {
    std::erase_if(windows_, [&](const auto& entry) { return now >= entry.second.ends; });
}

task::Task<Result<Attempt>> MemoryLimiter::attempt(std::string key, Limit limit) { co_return count(key, limit); }

task::Task<Result<>> MemoryLimiter::release(std::string key, Limit) {
    std::lock_guard lock(mutex_);
    if (auto found = windows_.find(key); found != windows_.end() && found->second.count > 0) --found->second.count;
    co_return Result<>{};
}

std::shared_ptr<Limiter> MemoryLimiter::shared() {
    static const std::shared_ptr<Limiter> limiter = std::make_shared<MemoryLimiter>(application_now);
    return limiter;
}

}  // namespace halvern::rate_limit
