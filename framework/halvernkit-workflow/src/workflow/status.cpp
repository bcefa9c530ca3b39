/*
 * Gives each run status its lowercase text, and reads a status back from that text, either
 * directly or from a JSON string.
 */
#include <halvern/workflow/status.hpp>

namespace halvern::workflow {

std::string_view to_text(Status status) noexcept {
    switch (status) {
        case Status::pending: return "pending";
        case Status::running: return "running";
        case Status::waiting: return "waiting";
        case Status::completed: return "completed";
        case Status::failed: return "failed";
        case Status::cancelled: return "cancelled";
    }
    // Reached only for a value outside the six enumerators, which is then shown as "pending".
    return "pending";
}

std::optional<Status> parse_status(std::string_view text) noexcept {
    // Parsing tries each status's own text, so both directions share one spelling. Matching is
    // exact, so "Running" gives nullopt.
    for (Status status : {Status::pending, Status::running, Status::waiting, Status::completed, Status::failed,
                          Status::cancelled}) {
        if (to_text(status) == text) return status;
    }
    return std::nullopt;
}

}  // namespace halvern::workflow

// A non-string JSON value is a type error, and a string that spells no status is a value error
// naming the six accepted texts.
halvern::json::Expected<halvern::workflow::Status> halvern::json::Convert<halvern::workflow::Status>::from_json(
    const Value& value) {
    const std::string* text = value.if_string();
    if (text == nullptr) return std::unexpected(Error::invalid_type(value, "a run status"));
    std::optional<workflow::Status> status = workflow::parse_status(*text);
    if (!status) {
        return std::unexpected(Error::invalid_value(
            value, "one of `pending`, `running`, `waiting`, `completed`, `failed`, `cancelled`"));
    }
    return *status;
}
