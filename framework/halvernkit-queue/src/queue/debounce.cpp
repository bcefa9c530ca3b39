/*
 * Implements latest-wins debouncing of dispatched jobs through the default cache. At dispatch,
 * `prepare` stores the payload's id under a key for the job and debounce id and, when a maximum
 * wait is set, records when the burst started under a second key. When a job runs, `is_superseded`
 * compares its id with that stored id, so only the latest dispatch of a burst does its work.
 * `forget_if_current` removes an id left by a dispatch that was never stored, and `clear_marker`
 * drops the wait key. Cache failures on the checking side are logged and treated as not
 * superseded.
 */
#include <halvern/queue/debounce.hpp>

#include <halvern/cache/functions.hpp>
#include <halvern/cache/repository.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/queue/job.hpp>
#include <halvern/queue/payload.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace halvern::queue::debounce {

namespace {

using std::chrono::nanoseconds;

// Lower bound on the lifetime of the latest-id key; see `latest_ttl`.
constexpr std::chrono::seconds kShortestLatestTtl{300};

nanoseconds saturating_sum(nanoseconds a, nanoseconds b) noexcept {
    nanoseconds::rep sum = 0;
    if (__builtin_add_overflow(a.count(), b.count(), &sum)) return nanoseconds::max();
    return nanoseconds(sum);
}

// Keeps the latest-id key for ten windows, but never less than `kShortestLatestTtl`. A 2 s window
// gives 20 s, which is raised to 300 s; a 60 s window gives 600 s. A product that overflows
// saturates at the maximum.
nanoseconds latest_ttl(nanoseconds window) noexcept {
    nanoseconds::rep tenfold = 0;
    if (__builtin_mul_overflow(window.count(), nanoseconds::rep{10}, &tenfold)) tenfold = nanoseconds::rep{std::numeric_limits<nanoseconds::rep>::max()};
    return std::max(nanoseconds(tenfold), nanoseconds(kShortestLatestTtl));
}

// On overflow, returns the end that the true difference lies beyond: subtracting a negative `b`
// can only overflow upward.
std::int64_t saturating_difference(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return difference;
}

// Whether the burst has waited at least `max_wait`; the wait key is forgotten then.
task::Task<Result<bool>> max_wait_elapsed(cache::repository::Repository repository, std::string wait_key, nanoseconds max_wait,
                                          nanoseconds ttl) {
    const std::int64_t now = unix_now();
    // `add` stores the start time only when the key is absent, so a true result means this
    // dispatch opened the burst and no time has passed yet.
    auto adding = repository.add(wait_key, now, ttl);
    auto added = co_await std::move(adding);
    if (!added) co_return std::unexpected(std::move(added).error());
    if (*added) co_return false;
    auto reading = repository.get<std::int64_t>(wait_key);
    auto start = co_await std::move(reading);
    if (!start) co_return std::unexpected(std::move(start).error());
    // A key that vanished between the add and the read counts as not elapsed.
    if (!*start) co_return false;
    // `max_wait` is truncated to whole seconds before the comparison, so a 1.9 s maximum is
    // reached once the difference is 1.
    const std::int64_t limit = std::chrono::duration_cast<std::chrono::seconds>(max_wait).count();
    if (saturating_difference(now, **start) < limit) co_return false;
    // Forgetting the key lets the next dispatch open a new burst with a fresh start time.
    auto forgetting = repository.forget(std::move(wait_key));
    auto forgot = co_await std::move(forgetting);
    if (!forgot) co_return std::unexpected(std::move(forgot).error());
    co_return true;
}

}  // namespace

// The first key holds the id of the burst's latest dispatch; the second holds the time the burst
// started.
std::pair<std::string, std::string> keys(std::string_view job, std::string_view debounce_id) {
    return {fmt::format("halvern:debounce:{}:{}", job, debounce_id), fmt::format("halvern:debounce-wait:{}:{}", job, debounce_id)};
}

task::Task<Result<Prepared>> prepare(payload::Payload& payload, std::optional<nanoseconds> delay) {
    job::JobOptions options;
    if (auto entry = job::find_registered(payload.job)) options = (*entry)->options();
    // A payload without a debounce id, or a job whose options set no debounce window (unregistered
    // jobs use default options), passes through with its delay, or zero, and no latest marker.
    if (!payload.debounce_id || !options.debounce_) co_return Prepared{delay.value_or(nanoseconds::zero()), std::nullopt};
    const nanoseconds window = *options.debounce_;
    auto [latest_key, wait_key] = keys(payload.job, *payload.debounce_id);
    const nanoseconds ttl = latest_ttl(window);
    auto repository = cache::default_store();
    if (!repository) co_return std::unexpected(std::move(repository).error());
    // Overwrites the stored id unconditionally, so each dispatch supersedes the earlier ones of
    // the same burst.
    auto putting = repository->put(latest_key, payload.id, ttl);
    auto put = co_await std::move(putting);
    if (!put) co_return std::unexpected(std::move(put).error());
    bool elapsed = false;
    if (options.debounce_max_wait_) {
        const nanoseconds max_wait = *options.debounce_max_wait_;
        // The wait key must outlive both the latest-id key and a full maximum wait plus one
        // window.
        auto checking = max_wait_elapsed(*repository, std::move(wait_key), max_wait, std::max(ttl, saturating_sum(max_wait, window)));
        auto checked = co_await std::move(checking);
        if (!checked) co_return std::unexpected(std::move(checked).error());
        elapsed = *checked;
    }
    // Past its maximum wait the job runs without the latest-wins check.
    if (elapsed) payload.debounce_id.reset();
    // An explicit delay always wins. Otherwise the job waits one window, or runs at once when the
    // maximum wait has passed. The latest marker is returned in every case.
    const nanoseconds wait = delay ? *delay : (elapsed ? nanoseconds::zero() : window);
    co_return Prepared{wait, Latest{std::move(latest_key), payload.id}};
}

// Removes the latest marker only while it still names this dispatch, so a newer dispatch's marker
// survives. Errors are logged rather than returned.
task::Task<void> forget_if_current(Latest latest) {
    auto reading = cache::get<job::JobId>(latest.key);
    auto held = co_await std::move(reading);
    if (!held) {
        log_cache_error(held.error());
        co_return;
    }
    if (!*held || **held != latest.id) co_return;
    auto forgetting = cache::forget(std::move(latest.key));
    auto forgot = co_await std::move(forgetting);
    if (!forgot) log_cache_error(forgot.error());
}

// A missing marker or a cache error lets the job run; only a marker naming a different id marks it
// superseded.
task::Task<bool> is_superseded(const payload::Payload& payload) {
    if (!payload.debounce_id) co_return false;
    auto reading = cache::get<job::JobId>(keys(payload.job, *payload.debounce_id).first);
    auto held = co_await std::move(reading);
    if (!held) {
        log_cache_error(held.error());
        co_return false;
    }
    co_return *held && **held != payload.id;
}

// Drops only the wait key; the latest-id key is left to expire with its TTL.
task::Task<void> clear_marker(std::string job, std::string debounce_id) {
    auto forgetting = cache::forget(keys(job, debounce_id).second);
    auto forgot = co_await std::move(forgetting);
    if (!forgot) log_cache_error(forgot.error());
}

// Reports a cache failure to telemetry as a warning; the callers carry on afterwards.
void log_cache_error(const error::Error& error) {
    foundation::telemetry::record_error(error, [](trace::Value field) {
        trace::message(trace::Level::warn, "halvern::queue", "A debounced job couldn't be checked in the cache",
                       {{"error", std::move(field)}});
    });
}

}  // namespace halvern::queue::debounce
