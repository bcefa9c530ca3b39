#pragma once

#include <halvern/json/convert.hpp>
#include <halvern/str/random.hpp>

#include <fmt/format.h>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

// The identifiers of jobs and batches, and the error of a job that outlived its timeout.
namespace halvern::queue::job {

/// A job's ID: a UUID, written in the hyphenated lower-case form.
using JobId = str::random::Uuid;

/// Text that is no UUID. Its display is always "the ID isn't a UUID"; the reader's own words are
/// kept for the debug form.
struct InvalidId {
    std::string reader_error;
};
void format_debug(std::string& out, const InvalidId& error);

/// The UUID `text` names, in any standard text form (hyphenated, 32 digits, braced, or with the
/// "urn:uuid:" prefix) and either letter case; `InvalidId` for anything else.
[[nodiscard]] std::expected<JobId, InvalidId> parse_job_id(std::string_view text);

/// A new time-ordered job ID (UUID version 7).
[[nodiscard]] JobId new_job_id();

/// A job that ran longer than its timeout `after`.
struct JobTimedOut {
    std::chrono::nanoseconds after;
};
void format_debug(std::string& out, const JobTimedOut& error);

}  // namespace halvern::queue::job

namespace halvern::queue::batch {

using BatchId = str::random::Uuid;

/// The batch ID `text` names, by the rules of `job::parse_job_id`.
[[nodiscard]] std::expected<BatchId, job::InvalidId> parse_batch_id(std::string_view text);

}  // namespace halvern::queue::batch

template <>
struct fmt::formatter<halvern::queue::job::InvalidId> : fmt::formatter<std::string_view> {
    auto format(const halvern::queue::job::InvalidId&, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format("the ID isn't a UUID", ctx);
    }
};

template <>
struct fmt::formatter<halvern::queue::job::JobTimedOut> : fmt::formatter<std::string_view> {
    auto format(const halvern::queue::job::JobTimedOut& error, fmt::format_context& ctx) const -> fmt::format_context::iterator;
};

/// A UUID's JSON form is its hyphenated lower-case text; reading accepts what `parse_job_id` does.
template <>
struct halvern::json::Convert<halvern::str::random::Uuid> {
    static Expected<Value> to_json(const halvern::str::random::Uuid& id) { return Value(id.to_string()); }
    static Expected<halvern::str::random::Uuid> from_json(const Value& value);
};
