/*
 * Turns a ProcessExited error into a telemetry description and into a debug string, and passes the
 * describer to HALVERN_ERROR_DESCRIBER.
 */
#include <halvern/schedule/outcome.hpp>

#include <halvern/error/describe.hpp>
#include <halvern/foundation/telemetry.hpp>

namespace halvern::schedule::task {
namespace {

std::optional<foundation::telemetry::ErrorDescription> describe_process_exited(const error::DynError& link) {
    const ProcessExited* exited = link.as<ProcessExited>();
    // Links that aren't a ProcessExited get no description from this describer.
    if (exited == nullptr) return std::nullopt;
    if (exited->code) {
        return foundation::telemetry::ErrorDescription("ProcessExited", foundation::telemetry::exited_with_code(*exited->code));
    }
    // An absent exit code is described as an exit by signal.
    return foundation::telemetry::ErrorDescription("signal", "the process exited with a signal");
}

}  // namespace

void format_debug(std::string& out, const ProcessExited& exited) {
    // Mirrors an optional's debug form, so code 3 gives ProcessExited(Some(3)) and no code gives
    // ProcessExited(None).
    out += exited.code ? fmt::format("ProcessExited(Some({}))", *exited.code) : std::string("ProcessExited(None)");
}

}  // namespace halvern::schedule::task

HALVERN_ERROR_DESCRIBER(halvern::schedule::task::describe_process_exited)
