// The core's describer for errors of the JSON reader and writer: whatever their own text says,
// telemetry names them ("json", "JSON error").

#include <halvern/error/describe.hpp>
#include <halvern/json/error.hpp>

namespace halvern::error {
namespace {

std::optional<foundation::telemetry::ErrorDescription> describe_json(const DynError& link) {
    if (!link.is<json::Error>()) return std::nullopt;
    return foundation::telemetry::ErrorDescription("json", "JSON error");
}

}  // namespace
}  // namespace halvern::error

HALVERN_ERROR_DESCRIBER(halvern::error::describe_json)
