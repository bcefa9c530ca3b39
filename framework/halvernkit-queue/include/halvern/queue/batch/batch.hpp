#pragma once

#include <halvern/clock/clock.hpp>
#include <halvern/queue/ids.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace halvern::queue::batch {

/// The record of a stored batch, as callbacks and commands see it. Read-only; the processed count
/// and the progress are worked out when it is built.
class Batch {
public:
    struct Counts {
        std::uint64_t total = 0;    ///< members ever added
        std::uint64_t pending = 0;  ///< members neither succeeded nor skipped (failed ones included)
        std::uint64_t failed = 0;   ///< members failed and not succeeded since
    };

    Batch(BatchId id, std::optional<std::string> name, Counts counts, clock::Instant created_at,
          std::optional<clock::Instant> cancelled_at, std::optional<clock::Instant> finished_at);

    [[nodiscard]] const BatchId& id() const noexcept { return id_; }
    [[nodiscard]] const std::optional<std::string>& name() const noexcept { return name_; }
    [[nodiscard]] std::uint64_t total_jobs() const noexcept { return counts_.total; }
    [[nodiscard]] std::uint64_t pending_jobs() const noexcept { return counts_.pending; }
    [[nodiscard]] std::uint64_t failed_jobs() const noexcept { return counts_.failed; }
    /// Total less pending, or 0 when more are pending than were ever added.
    [[nodiscard]] std::uint64_t processed_jobs() const noexcept { return processed_; }
    /// The processed share as a whole percentage, halves rounded up; 0 for an empty batch.
    [[nodiscard]] std::uint8_t progress() const noexcept { return progress_; }
    [[nodiscard]] clock::Instant created_at() const noexcept { return created_at_; }
    [[nodiscard]] const std::optional<clock::Instant>& cancelled_at() const noexcept { return cancelled_at_; }
    [[nodiscard]] const std::optional<clock::Instant>& finished_at() const noexcept { return finished_at_; }
    [[nodiscard]] bool cancelled() const noexcept { return cancelled_at_.has_value(); }

private:
    BatchId id_;
    std::optional<std::string> name_;
    Counts counts_;
    std::uint64_t processed_;
    std::uint8_t progress_;
    clock::Instant created_at_;
    std::optional<clock::Instant> cancelled_at_;
    std::optional<clock::Instant> finished_at_;
};

}  // namespace halvern::queue::batch
