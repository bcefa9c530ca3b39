#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace halvern::queue::job {

/// How the queue treats the jobs of one type: tries, waits between them, limits. Made afresh by
/// each call of a job type's `options()`; the builders take and return the options by value.
struct JobOptions {
    std::vector<std::chrono::nanoseconds> backoff_;  ///< the wait after the n-th attempt; the last repeats
    std::optional<std::uint32_t> tries_;              ///< attempts, the first included; unset: 1
    std::optional<std::uint32_t> max_errors_;         ///< the error budget over all attempts
    std::optional<std::chrono::nanoseconds> timeout_;    ///< unset: the worker's 60 seconds
    std::optional<std::chrono::nanoseconds> retry_for_;  ///< replaces `tries` when set
    std::optional<std::chrono::nanoseconds> debounce_;
    std::optional<std::chrono::nanoseconds> debounce_max_wait_;
    std::optional<std::string_view> queue_;  ///< the job type's default queue
    bool fail_on_missing_models_ = false;

    /// Options with nothing set.
    [[nodiscard]] static JobOptions make() { return {}; }

    /// `count` tries, at least 1.
    [[nodiscard]] JobOptions tries(std::uint32_t count) &&;
    /// Replaces the backoff list; each wait is measured from now (`clock::duration_from_now`).
    [[nodiscard]] JobOptions backoff(std::vector<std::chrono::nanoseconds> waits) &&;
    [[nodiscard]] JobOptions backoff(std::initializer_list<std::chrono::nanoseconds> waits) && {
        return std::move(*this).backoff(std::vector<std::chrono::nanoseconds>(waits));
    }
    [[nodiscard]] JobOptions timeout(std::chrono::nanoseconds limit) &&;
    [[nodiscard]] JobOptions max_errors(std::uint32_t budget) &&;
    [[nodiscard]] JobOptions retry_for(std::chrono::nanoseconds limit) &&;
    [[nodiscard]] JobOptions debounce(std::chrono::nanoseconds window) &&;
    [[nodiscard]] JobOptions debounce_max_wait(std::chrono::nanoseconds limit) &&;
    /// `name` must have static storage (a string literal).
    [[nodiscard]] JobOptions queue(std::string_view name) &&;
    [[nodiscard]] JobOptions fail_on_missing_models(bool fail = true) &&;

    bool operator==(const JobOptions&) const = default;
};

}  // namespace halvern::queue::job
