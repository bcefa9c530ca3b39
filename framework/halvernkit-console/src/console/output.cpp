/*
 * Builds the failure used when console output is closed, formats failures for debug output, and
 * finds that failure within an error's causes.
 */
#include <halvern/console/output.hpp>

#include <halvern/console/io_failure.hpp>
#include <halvern/error/error.hpp>

namespace halvern::console {

IoFailure IoFailure::output_closed() {
    IoFailure failure(std::errc::broken_pipe, "the console's output was closed");
    // The flag sets this failure apart from an ordinary broken pipe, which carries the same error
    // code.
    failure.carries_output_closed_ = true;
    return failure;
}

void format_debug(std::string& out, const OutputClosed&) { out += "OutputClosed"; }

void format_debug(std::string& out, const IoFailure& failure) {
    out += "IoFailure { kind: ";
    error::append_debug_quoted(out, failure.code().message());
    out += ", error: ";
    if (failure.output_closed_inner() != nullptr) {
        out += "OutputClosed";
    } else {
        error::append_debug_quoted(out, failure.text());
    }
    out += " }";
}

namespace output {

bool is_output_closed(const error::Error& error) {
    const auto* failure = error.find_cause<IoFailure>();
    // True only when some cause is an IoFailure whose output_closed_inner is set.
    return failure != nullptr && failure->output_closed_inner() != nullptr;
}

}  // namespace output
}  // namespace halvern::console
