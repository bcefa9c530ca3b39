#include <halvern/queue/batch/batch.hpp>

#include <utility>

namespace halvern::queue::batch {

namespace {

// The nearest whole percentage of `processed` in `total`, halves going up; wide enough that no
// count overflows it.
std::uint8_t batch_progress(std::uint64_t processed, std::uint64_t total) noexcept {
    if (total == 0) return 0;
    const auto wide = static_cast<unsigned __int128>(processed);
    return static_cast<std::uint8_t>((wide * 100 + total / 2) / total);
}

}  // namespace

Batch::Batch(BatchId id, std::optional<std::string> name, Counts counts, clock::Instant created_at,
             std::optional<clock::Instant> cancelled_at, std::optional<clock::Instant> finished_at)
    : id_(id),
      name_(std::move(name)),
      counts_(counts),
      processed_(counts.pending > counts.total ? 0 : counts.total - counts.pending),
      progress_(batch_progress(processed_, counts.total)),
      created_at_(created_at),
      cancelled_at_(cancelled_at),
      finished_at_(finished_at) {}

}  // namespace halvern::queue::batch
