/*
 * Implements counting rate limits on top of the default cache store. Each limit's key holds one
 * nanosecond timestamp as text. decision moves it forward by one interval per counted attempt and
 * refuses once it would run further ahead of now than the limit's span. update reads that value,
 * works out the step and writes it back with put_if_current, retrying after a random back-off when
 * another writer changed it first. Limiter::decide, attempt and refund, and the free check, hit
 * and clear, are thin wrappers over update or cache::forget.
 */
#include <halvern/rate_limit/limiter.hpp>

#include <halvern/cache/functions.hpp>
#include <halvern/clock/now.hpp>
#include <halvern/errors/status_registry.hpp>
#include <halvern/panic.hpp>
#include <halvern/str/random.hpp>
#include <halvern/task/sleep.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <limits>

HALVERN_ERROR_STATUS(halvern::rate_limit::TooManyAttempts, 429);

namespace halvern::rate_limit {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Names longer than this are hashed by key_for, so keys stay bounded in length.
constexpr std::size_t kLongestPlainName = 64;
// The number of passes update makes before it gives up with a 500 error.
constexpr int kPasses = 100;

// Both clamp instead of wrapping: addition stops at the maximum and subtraction stops at 0.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }
std::uint64_t sub_saturating(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t now_ns() {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::system_now().time_since_epoch());
    // Clock readings before the epoch count as 0.
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

std::string sha256_hex(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // A digest failure panics. The hex string is twice the digest length, so 64 characters for
    // SHA-256.
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        halvern::panic("SHA-256 is unavailable");
    }
    return fmt::format("{:02x}", fmt::join(digest.begin(), digest.begin() + length, ""));
}

// Random bytes of the operating system, or 0 when it can't give them.
std::uint64_t random_u64() {
    std::array<std::uint8_t, 8> bytes{};
    if (str::random::fill_random(bytes)) bytes.fill(0);
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes) value = (value << 8) | byte;
    return value;
}

// What one pass writes (none: nothing) and answers.
using Outcome = std::variant<std::monostate, Allowance, TooManyAttempts>;
struct Step {
    std::optional<std::uint64_t> write;
    Outcome outcome;
};

// Example: 5 attempts per 1000 ms gives a span of 1e9 ns and an interval of 2e8 ns. With nothing
// stored and now N, new_tat is N+2e8 and allow_until is N+1e9, so the attempt is allowed with
// remaining (1e9-2e8)/2e8 = 4. Five attempts at the same N leave N+1e9 stored. A sixth gives
// new_tat N+1.2e9 and is refused with retry_after 200 ms. check never writes, attempt writes only
// when allowed, and hit writes even when refused.
Step decision(const Limiter& limiter, Mode mode, std::optional<std::uint64_t> stored, std::uint64_t now) {
    const std::uint64_t tat = stored.value_or(0);
    const std::uint64_t new_tat = add_saturating(std::max(tat, now), limiter.interval_ns());
    const std::uint64_t allow_until = add_saturating(now, limiter.span_ns());
    if (new_tat > allow_until) {
        TooManyAttempts refused{limiter.attempts(), std::chrono::nanoseconds(static_cast<std::int64_t>(
                                                        std::min<std::uint64_t>(new_tat - allow_until, INT64_MAX)))};
        return Step{mode == Mode::hit ? std::optional(new_tat) : std::nullopt, refused};
    }
    const bool writes = mode != Mode::check;
    const std::uint64_t after = writes ? new_tat : tat;
    // The room left in the span after the value the caller will see. For check that is the stored
    // value, so remaining reports the attempts left without using one.
    const std::uint64_t room = sub_saturating(limiter.span_ns(), sub_saturating(after, now));
    const std::uint64_t remaining = std::min<std::uint64_t>(room / limiter.interval_ns(), limiter.attempts());
    return Step{writes ? std::optional(new_tat) : std::nullopt,
                Allowance{limiter.attempts(), static_cast<std::uint32_t>(remaining)}};
}

// Moves the stored value back by one interval but never below now. When nothing is stored there is
// nothing to write.
Step refund_step(const Limiter& limiter, std::optional<std::uint64_t> stored, std::uint64_t now) {
    if (!stored) return Step{std::nullopt, std::monostate{}};
    return Step{std::max(sub_saturating(*stored, limiter.interval_ns()), now), std::monostate{}};
}

// Reads the count and writes it back by compare-and-swap, passing again after a random back-off
// when another writer changed it in between.
task::Task<Result<Outcome>> update(const Limiter& limiter, Mode mode, bool refund) {
    auto repository = cache::default_store();
    // Fails at once, without retrying, when no default store is available.
    if (!repository) co_return std::unexpected(std::move(repository).error());
    for (int pass = 0; pass < kPasses; ++pass) {
        // now is read again on every pass, so a retried decision uses the current time.
        const std::uint64_t now = now_ns();
        auto read_op = repository->get<std::uint64_t>(limiter.key());
        auto stored = co_await std::move(read_op);
        if (!stored) co_return std::unexpected(std::move(stored).error());
        Step step = refund ? refund_step(limiter, *stored, now) : decision(limiter, mode, *stored, now);
        // Steps with nothing to write answer at once without a store call: every check, a refused
        // attempt, and a refund with nothing stored.
        if (!step.write) co_return std::move(step.outcome);
        const std::uint64_t ahead = sub_saturating(*step.write, now);
        // The entry lives until its stored timestamp is reached, and for at least 1 ms so that the
        // store always gets a positive TTL.
        const auto ttl = std::max<std::chrono::nanoseconds>(
            std::chrono::nanoseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(ahead, INT64_MAX))),
            std::chrono::milliseconds(1));
        std::optional<std::string> expected;
        // The compare-and-swap expects exactly the text that was read, or absence when nothing was
        // stored.
        if (*stored) expected = std::to_string(**stored);
        auto write_op = repository->put_if_current(limiter.key(), std::move(expected), std::to_string(*step.write), ttl);
        auto written = co_await std::move(write_op);
        if (!written) co_return std::unexpected(std::move(written).error());
        if (*written) co_return std::move(step.outcome);
        // The back-off range doubles from 1 to 64 ms. The first retry waits 0 ms, because any
        // value % 1 is 0.
        const std::uint64_t spread = std::uint64_t{1} << std::min(pass, 6);
        auto back_off = task::sleep_for(std::chrono::milliseconds(random_u64() % spread));
        co_await std::move(back_off);
    }
    co_return std::unexpected(error::Error::with_status(
        500, fmt::format("the rate limit `{}` kept changing while it was counted", limiter.key())));
}

}  // namespace

// Zero attempts or a zero span panic here, so Limiter's divisions by attempts and by interval
// never see zero.
Limit::Limit(std::uint32_t attempts, std::uint64_t span_ms) : attempts_(attempts), span_ms_(span_ms) {
    if (attempts == 0) halvern::panic("a rate limit must allow at least one attempt");
    if (span_ms == 0) halvern::panic("a rate limit's span must be at least a millisecond");
}

error::Headers TooManyAttempts::headers() const {
    const auto whole_ms = static_cast<std::uint64_t>(
        std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(retry_after).count(), 0));
    // retry_after is rounded up to whole seconds, with at least 1: 200 ms gives 1 and 1500 ms
    // gives 2. The reset header is the current Unix second plus that count.
    const std::uint64_t seconds = std::max<std::uint64_t>(whole_ms / 1000 + (whole_ms % 1000 != 0 ? 1 : 0), 1);
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(clock::system_now().time_since_epoch()).count();
    const std::uint64_t reset = add_saturating(since < 0 ? 0 : static_cast<std::uint64_t>(since), seconds);
    return {{"retry-after", std::to_string(seconds)},
            {"x-ratelimit-limit", std::to_string(limit)},
            {"x-ratelimit-remaining", "0"},
            {"x-ratelimit-reset", std::to_string(reset)}};
}

void format_debug(std::string& out, const TooManyAttempts& refused) {
    out += fmt::format("TooManyAttempts {{ limit: {}, retry_after: {}ns }}", refused.limit, refused.retry_after.count());
}

// "login:ip" gives "rate_limit:login:ip". A 65-character name gives "rate_limit:sha256:" followed
// by 64 hex digits.
std::string key_for(std::string_view name) {
    if (name.size() > kLongestPlainName) return "rate_limit:sha256:" + sha256_hex(name);
    return fmt::format("rate_limit:{}", name);
}

// span_ns saturates when the milliseconds would overflow as nanoseconds. interval_ns is the span
// split evenly over the attempts, with at least 1 ns: 1 ms over 5000 attempts gives 200 ns.
Limiter::Limiter(std::string_view name, Limit limit)
    : key_(key_for(name)),
      interval_ns_(0),
      span_ns_(limit.span_ms() > kMax / 1'000'000 ? kMax : limit.span_ms() * 1'000'000),
      attempts_(limit.attempts()) {
    interval_ns_ = std::max<std::uint64_t>(span_ns_ / attempts_, 1);
}

task::Task<Result<std::variant<Allowance, TooManyAttempts>>> Limiter::decide(Mode mode) const {
    auto loop = update(*this, mode, false);
    auto outcome = co_await std::move(loop);
    if (!outcome) co_return std::unexpected(std::move(outcome).error());
    if (auto* refused = std::get_if<TooManyAttempts>(&*outcome)) co_return *refused;
    co_return std::get<Allowance>(*outcome);
}

task::Task<Result<std::variant<Attempt, TooManyAttempts>>> Limiter::attempt() const {
    auto decided_op = decide(Mode::attempt);
    auto decided = co_await std::move(decided_op);
    if (!decided) co_return std::unexpected(std::move(decided).error());
    if (auto* refused = std::get_if<TooManyAttempts>(&*decided)) co_return *refused;
    const Allowance& allowed = std::get<Allowance>(*decided);
    // The Attempt holds its own shared copy of the limiter, so it can still be refunded after this
    // Limiter is gone.
    co_return Attempt{allowed.limit, allowed.remaining, std::make_shared<const Limiter>(*this)};
}

task::Task<Result<>> Limiter::refund() const {
    // Mode::attempt is passed only to fill the argument. With refund set, update uses refund_step,
    // which takes no mode.
    auto loop = update(*this, Mode::attempt, true);
    auto outcome = co_await std::move(loop);
    if (!outcome) co_return std::unexpected(std::move(outcome).error());
    co_return Result<>{};
}

task::Task<Result<>> Attempt::refund() const {
    auto operation = limiter->refund();
    co_return co_await std::move(operation);
}

// Each call builds a throwaway Limiter from the name, and Mode::check never writes the stored
// value.
task::Task<Result<std::variant<Allowance, TooManyAttempts>>> check(std::string name, Limit limit) {
    const Limiter limiter(name, limit);
    auto operation = limiter.decide(Mode::check);
    co_return co_await std::move(operation);
}

// Counts the attempt even when it is refused, and drops whether it was allowed.
task::Task<Result<>> hit(std::string name, Limit limit) {
    const Limiter limiter(name, limit);
    auto operation = limiter.decide(Mode::hit);
    auto outcome = co_await std::move(operation);
    if (!outcome) co_return std::unexpected(std::move(outcome).error());
    co_return Result<>{};
}

task::Task<Result<>> clear(std::string name) {
    // Uses the same key_for as Limiter, so long names map to the same hashed key that was counted.
    auto operation = cache::forget(key_for(name));
    auto removed = co_await std::move(operation);
    if (!removed) co_return std::unexpected(std::move(removed).error());
    co_return Result<>{};
}

}  // namespace halvern::rate_limit
