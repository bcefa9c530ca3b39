/*
 * Keeps two cache entries per job id, each expiring after a day: a running marker that shows a
 * worker stopped mid-job, and an error counter checked against max_errors. Cache failures are
 * logged and read leniently. A failed add counts as a fresh mark and a failed increment as not
 * spent, so a cache outage alone never fails a job. forget removes the counter, then the marker.
 */
#include <halvern/queue/worker.hpp>

#include <halvern/cache/functions.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

namespace halvern::queue::worker {

namespace {

// 86,400 seconds, one day, for both keys.
constexpr std::chrono::seconds kErrorKeysTtl{86'400};

void warn_uncounted(const error::Error& error) {
    foundation::telemetry::record_error(error, [](trace::Value field) {
        trace::message(trace::Level::warn, "halvern::queue", "A job's errors couldn't be counted in the cache",
                       {{"error", std::move(field)}});
    });
}

task::Task<void> forget_key(std::string key) {
    auto forgetting = cache::forget(std::move(key));
    auto forgot = co_await std::move(forgetting);
    if (!forgot) warn_uncounted(forgot.error());
}

}  // namespace

ErrorKeys ErrorKeys::of(const job::JobId& id, std::uint32_t max_errors) {
    const std::string text = id.to_string();
    return ErrorKeys{fmt::format("halvern:job-errors:{}", text), fmt::format("halvern:job-running:{}", text), max_errors};
}

task::Task<bool> ErrorKeys::mark_running() const {
    auto adding = cache::add(running_key, true, kErrorKeysTtl);
    auto added = co_await std::move(adding);
    if (!added) {
        warn_uncounted(added.error());
        // Answering true keeps an unreachable cache from being taken as a previous worker having
        // stopped.
        co_return true;
    }
    co_return *added;
}

task::Task<bool> ErrorKeys::count_error() const {
    auto counting = cache::increment_or_put(errors_key, 1, kErrorKeysTtl);
    auto count = co_await std::move(counting);
    if (!count) {
        warn_uncounted(count.error());
        co_return false;
    }
    // With max_errors 3, the third counted error answers spent; with max_errors 0, even the first
    // one does.
    co_return *count >= static_cast<std::int64_t>(max_errors);
}

task::Task<void> ErrorKeys::clear_running() const { return forget_key(running_key); }

// The counter is awaited before the marker, and a failure on either is only warned, so both
// forgets always run.
task::Task<void> ErrorKeys::forget() const {
    auto counter = forget_key(errors_key);
    co_await std::move(counter);
    auto marker = forget_key(running_key);
    co_await std::move(marker);
}

}  // namespace halvern::queue::worker
