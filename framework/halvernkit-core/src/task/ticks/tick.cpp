/*
 * Builds a periodic tick through chained setters, checks its settings, and computes each next
 * delay as the interval moved by a random whole-millisecond spread from the OS. Validation keeps
 * the jitter below the interval, so once validated, every delay stays above zero.
 * `friendly_duration` writes durations as text for these messages.
 */
#include <halvern/task/ticks/tick.hpp>

#include <fmt/format.h>

#include <sys/random.h>

#include <cstdint>
#include <limits>

namespace halvern::task::ticks {

namespace {

using std::chrono::nanoseconds;

// A jitter is at most nanoseconds::max(), so its whole milliseconds stay far below 2^63 and the
// modulus 2 × j + 1 of the random spread can't overflow, whatever the declaration says.
constexpr std::uint64_t kMaxJitterMillis =
    static_cast<std::uint64_t>(std::numeric_limits<nanoseconds::rep>::max() / 1'000'000);
static_assert(kMaxJitterMillis <= (std::numeric_limits<std::uint64_t>::max() - 1) / 2);

std::uint64_t os_random() noexcept {
    std::uint64_t value = 0;
    // A failed or short read yields 0, which gives a spread of 0 and so the shortest delay: the
    // interval minus the jitter.
    if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) return 0;
    return value;
}

}  // namespace

Tick::Tick(std::string default_label, Body body)
    : default_label_(std::move(default_label)), body_(std::move(body)) {}

Tick& Tick::named(std::string name) & {
    name_ = std::move(name);
    return *this;
}

Tick& Tick::every(nanoseconds interval) & {
    interval_ = interval;
    return *this;
}

Tick& Tick::jitter(nanoseconds jitter) & {
    jitter_ = jitter;
    return *this;
}

Tick& Tick::only_on(HostFilter filter) & {
    host_filter_ = std::move(filter);
    return *this;
}

Tick& Tick::run_at_start(bool on) & {
    run_at_start_ = on;
    return *this;
}

Tick& Tick::run_at_shutdown(bool on) & {
    run_at_shutdown_ = on;
    return *this;
}

std::optional<std::string> Tick::validate() const {
    std::string problem;
    if (name_ && name_->empty()) {
        problem = "its name must not be empty";
    } else if (interval_ <= nanoseconds::zero()) {
        problem = "its interval must be longer than zero";
    } else if (jitter_ >= interval_) {
        problem = fmt::format("its jitter of {} must be shorter than its interval of {}", friendly_duration(jitter_),
                              friendly_duration(interval_));
    } else {
        return std::nullopt;
    }
    return fmt::format("tick `{}`: {}", label(), problem);
}

nanoseconds Tick::next_delay() const {
    // Below one millisecond, the whole-millisecond jitter `j` would be 0 anyway, so the OS call is
    // skipped.
    if (jitter_ < std::chrono::milliseconds(1)) return interval_;
    return next_delay_with(os_random());
}

nanoseconds Tick::next_delay_with(std::uint64_t random) const {
    const std::uint64_t j = jitter_ > nanoseconds::zero() ? static_cast<std::uint64_t>(jitter_.count() / 1'000'000) : 0;
    if (j == 0) return interval_;
    // For an interval of 10s and a jitter of 2.5ms, `j` is 2 and the spread is 0 to 4ms. The delay
    // is therefore 10s + spread − 2.5ms, between 9.9975s and 10.0015s.
    const std::uint64_t spread_millis = random % (2 * j + 1);

    // interval + spread, saturating at the largest duration, then minus the exact jitter,
    // saturating at zero.
    constexpr auto kMax = std::numeric_limits<nanoseconds::rep>::max();
    const __int128 raised = static_cast<__int128>(interval_.count()) + static_cast<__int128>(spread_millis) * 1'000'000;
    const __int128 capped = raised > kMax ? kMax : raised;
    // The delay goes negative only when the jitter exceeds the interval, which `validate` rejects.
    const __int128 delay = capped - jitter_.count();
    return nanoseconds(delay < 0 ? 0 : static_cast<nanoseconds::rep>(delay));
}

std::string friendly_duration(nanoseconds duration) {
    if (duration <= nanoseconds::zero()) return "0s";
    struct Unit {
        std::int64_t nanos;
        const char* designator;
    };
    static constexpr Unit kUnits[] = {
        {3'600'000'000'000, "h"}, {60'000'000'000, "m"}, {1'000'000'000, "s"},
        {1'000'000, "ms"},        {1'000, "µs"},         {1, "ns"},
    };
    std::int64_t rest = duration.count();
    std::string text;
    for (const Unit& unit : kUnits) {
        // Each unit takes its whole count from what the larger units left. For example, 3,723s
        // gives "1h 2m 3s", and a zero count such as the minutes in 3,603s is skipped, giving "1h
        // 3s".
        std::int64_t count = rest / unit.nanos;
        rest %= unit.nanos;
        if (count == 0) continue;
        if (!text.empty()) text += ' ';
        text += fmt::format("{}{}", count, unit.designator);
    }
    return text;
}

}  // namespace halvern::task::ticks
