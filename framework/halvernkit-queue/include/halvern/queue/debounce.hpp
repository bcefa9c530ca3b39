#pragma once

#include <halvern/error/error.hpp>
#include <halvern/queue/ids.hpp>
#include <halvern/task/task.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace halvern::queue::payload {
class Payload;
}

// Debounced jobs: of a burst of dispatches that share a job name and a debounce ID, only the
// latest runs, unless the burst has lasted the job's maximum wait. The burst's state is two
// entries of the default cache store; no lock is taken.
namespace halvern::queue::debounce {

/// The latest dispatch of a burst, as dispatch keeps it to undo it after a failed push.
struct Latest {
    std::string key;
    job::JobId id;
};

/// What `prepare` hands back: the delay to store the payload with, and for a debounced job its
/// `Latest`.
struct Prepared {
    std::chrono::nanoseconds delay{0};
    std::optional<Latest> latest;
};

/// ("halvern:debounce:{job}:{id}", "halvern:debounce-wait:{job}:{id}"): the latest and wait keys.
[[nodiscard]] std::pair<std::string, std::string> keys(std::string_view job, std::string_view debounce_id);

/// Records `payload` as its burst's latest dispatch; drops its debounce ID when the burst has
/// waited its maximum. Touches no cache for a payload without a debounce ID or a job type without
/// a window. A cache error fails the dispatch. The caller awaits it directly.
[[nodiscard]] task::Task<Result<Prepared>> prepare(payload::Payload& payload, std::optional<std::chrono::nanoseconds> delay);

/// Forgets the latest key when it still holds this dispatch's ID (after a failed push).
[[nodiscard]] task::Task<void> forget_if_current(Latest latest);

/// Whether a later dispatch of the payload's burst exists; false on a cache error (the job runs).
[[nodiscard]] task::Task<bool> is_superseded(const payload::Payload& payload);

/// Forgets the burst's wait key before the job's handler runs, so the next dispatch starts anew.
[[nodiscard]] task::Task<void> clear_marker(std::string job, std::string debounce_id);

/// The warning of a cache failure that the last three steps meet.
void log_cache_error(const error::Error& error);

}  // namespace halvern::queue::debounce
