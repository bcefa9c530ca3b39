/*
 * Formats instants for the journal's JSON: format_timestamp with precision argument 9, then a
 * trailing +00:00 offset is replaced by Z; a missing instant becomes null.
 */
#include "models/timestamp_text.hpp"

#include <halvern/db/neutral/temporal.hpp>

namespace app::models {

std::string timestamp_text(halvern::db::neutral::Timestamp instant) {
    std::string text = halvern::db::neutral::temporal::format_timestamp(instant, 9);
    if (text.ends_with("+00:00")) text.replace(text.size() - 6, 6, "Z");
    return text;
}

halvern::json::Value timestamp_json(const std::optional<halvern::db::neutral::Timestamp>& instant) {
    if (!instant) return halvern::json::Value(nullptr);
    return halvern::json::Value(timestamp_text(*instant));
}

}  // namespace app::models
