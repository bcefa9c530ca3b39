#pragma once

#include <halvern/db/neutral/civil.hpp>

#include <optional>
#include <string>

#include <halvern/json/value.hpp>

namespace app::models {

/// An instant as the journal's JSON writes it: RFC 3339 in UTC with "Z", fractional seconds only
/// when there are any, in groups of three digits ("2026-11-28T09:00:00Z", "…09:00:00.500Z").
[[nodiscard]] std::string timestamp_text(halvern::db::neutral::Timestamp instant);
/// The same as a JSON value, null for none.
[[nodiscard]] halvern::json::Value timestamp_json(const std::optional<halvern::db::neutral::Timestamp>& instant);

}  // namespace app::models
