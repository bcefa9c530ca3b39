/*
 * Converts entry kinds and statuses to and from their text names, and reads them from JSON. The
 * parsers loop over the enumerators and compare against to_text, so printing and parsing share one
 * spelling.
 */
#include <halvern/workflow/run/entry.hpp>

namespace halvern::workflow::run {

std::string_view to_text(Kind kind) noexcept {
    switch (kind) {
        case Kind::step: return "step";
        case Kind::sleep: return "sleep";
        case Kind::wait: return "wait";
        case Kind::inbox: return "inbox";
    }
    // A value outside the enumerators falls back to "step" instead of an empty view.
    return "step";
}

std::string_view to_text(EntryStatus status) noexcept {
    switch (status) {
        case EntryStatus::pending: return "pending";
        case EntryStatus::completed: return "completed";
        case EntryStatus::failed: return "failed";
    }
    // Statuses outside the enumerators fall back to "pending" the same way.
    return "pending";
}

std::optional<Kind> parse_kind(std::string_view text) noexcept {
    // A new kind must be added to this list as well as to the switch, or it will print but never
    // parse.
    for (Kind kind : {Kind::step, Kind::sleep, Kind::wait, Kind::inbox}) {
        if (to_text(kind) == text) return kind;
    }
    return std::nullopt;
}

std::optional<EntryStatus> parse_entry_status(std::string_view text) noexcept {
    for (EntryStatus status : {EntryStatus::pending, EntryStatus::completed, EntryStatus::failed}) {
        if (to_text(status) == text) return status;
    }
    return std::nullopt;
}

}  // namespace halvern::workflow::run

namespace halvern::json {

Expected<workflow::run::Kind> Convert<workflow::run::Kind>::from_json(const Value& value) {
    const std::string* text = value.if_string();
    if (text == nullptr) return std::unexpected(Error::invalid_type(value, "an entry kind"));
    std::optional<workflow::run::Kind> kind = workflow::run::parse_kind(*text);
    // A string naming no kind is an invalid value, while a non-string was refused above as an
    // invalid type.
    if (!kind) return std::unexpected(Error::invalid_value(value, "one of `step`, `sleep`, `wait`, `inbox`"));
    return *kind;
}

Expected<workflow::run::EntryStatus> Convert<workflow::run::EntryStatus>::from_json(const Value& value) {
    const std::string* text = value.if_string();
    if (text == nullptr) return std::unexpected(Error::invalid_type(value, "an entry status"));
    std::optional<workflow::run::EntryStatus> status = workflow::run::parse_entry_status(*text);
    if (!status) return std::unexpected(Error::invalid_value(value, "one of `pending`, `completed`, `failed`"));
    return *status;
}

}  // namespace halvern::json
