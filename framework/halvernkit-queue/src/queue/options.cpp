/*
 * Each setter takes the options as an rvalue, stores one field and returns them moved, so calls
 * chain on a temporary. Durations are passed through `clock::duration_from_now` before they are
 * kept.
 */
#include <halvern/queue/options.hpp>

#include <halvern/clock/now.hpp>

#include <algorithm>

namespace halvern::queue::job {

JobOptions JobOptions::tries(std::uint32_t count) && {
    // A count of 0 becomes 1, so a job always gets at least one try.
    tries_ = std::max<std::uint32_t>(count, 1);
    return std::move(*this);
}

JobOptions JobOptions::backoff(std::vector<std::chrono::nanoseconds> waits) && {
    // Each wait in the list is converted separately, in place, keeping its order.
    for (auto& wait : waits) wait = clock::duration_from_now(wait);
    backoff_ = std::move(waits);
    return std::move(*this);
}

JobOptions JobOptions::timeout(std::chrono::nanoseconds limit) && {
    timeout_ = clock::duration_from_now(limit);
    return std::move(*this);
}

JobOptions JobOptions::max_errors(std::uint32_t budget) && {
    // The budget is kept as given; 0 is not raised.
    max_errors_ = budget;
    return std::move(*this);
}

JobOptions JobOptions::retry_for(std::chrono::nanoseconds limit) && {
    retry_for_ = clock::duration_from_now(limit);
    return std::move(*this);
}

JobOptions JobOptions::debounce(std::chrono::nanoseconds window) && {
    debounce_ = clock::duration_from_now(window);
    return std::move(*this);
}

JobOptions JobOptions::debounce_max_wait(std::chrono::nanoseconds limit) && {
    debounce_max_wait_ = clock::duration_from_now(limit);
    return std::move(*this);
}

JobOptions JobOptions::queue(std::string_view name) && {
    queue_ = name;
    return std::move(*this);
}

JobOptions JobOptions::fail_on_missing_models(bool fail) && {
    fail_on_missing_models_ = fail;
    return std::move(*this);
}

}  // namespace halvern::queue::job
