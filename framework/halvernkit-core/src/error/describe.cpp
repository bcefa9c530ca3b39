/*
 * Turns an error into a telemetry description by offering each link of its source chain to the
 * registered describers, falling back to _OTHER with the error's text.
 */
#include <halvern/error/describe.hpp>

namespace halvern::error {
namespace {

using foundation::telemetry::ErrorDescription;

std::optional<ErrorDescription> ask_registry(const DynError& link) {
    for (const Describer& describer : ERROR_DESCRIPTION_REGISTRY().items()) {
        if (auto description = describer.describe(link)) return description;
    }
    return std::nullopt;
}

std::optional<ErrorDescription> walk(const DynError& first) {
    // Links are tried outermost first, each offered to every describer before the next, so an
    // outer link's match beats any match deeper in.
    for (const DynError* link = &first; link != nullptr; link = link->source()) {
        // A boxed framework error is searched through its own cause chain first; only if that
        // finds nothing does the walk go on outward.
        if (const auto* boxed = dynamic_cast<const Boxed*>(link)) {
            if (auto description = walk(boxed->error().cause())) return description;
            continue;
        }
        if (auto description = ask_registry(*link)) return description;
    }
    return std::nullopt;
}

}  // namespace

ErrorDescription describe(const DynError& error) {
    if (auto description = walk(error)) return *description;
    return ErrorDescription("_OTHER", error.to_string());
}

ErrorDescription describe(const Error& error) {
    if (auto description = walk(error.cause())) return *description;
    return ErrorDescription("_OTHER", error.to_string());
}

}  // namespace halvern::error
