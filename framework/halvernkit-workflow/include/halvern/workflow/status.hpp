#pragma once

#include <halvern/json/convert.hpp>

#include <optional>
#include <string_view>

namespace halvern::workflow {

/// A run's status. The last three are finished: nothing advances such a run again, and only
/// `retry` takes a failed run back to pending.
enum class Status { pending, running, waiting, completed, failed, cancelled };

/// "pending", "running", "waiting", "completed", "failed" or "cancelled".
[[nodiscard]] std::string_view to_text(Status status) noexcept;
/// The status whose text is exactly `text` (lower case, nothing around it); none otherwise.
[[nodiscard]] std::optional<Status> parse_status(std::string_view text) noexcept;
[[nodiscard]] constexpr bool is_finished(Status status) noexcept {
    return status == Status::completed || status == Status::failed || status == Status::cancelled;
}

}  // namespace halvern::workflow

/// A status's JSON form is its text; reading any other text fails with the reader's variant error.
template <>
struct halvern::json::Convert<halvern::workflow::Status> {
    static Expected<Value> to_json(halvern::workflow::Status status) { return Value(halvern::workflow::to_text(status)); }
    static Expected<halvern::workflow::Status> from_json(const Value& value);
};
