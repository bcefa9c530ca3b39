#pragma once

#include <halvern/error/error.hpp>
#include <halvern/foundation/telemetry/error_description.hpp>
#include <halvern/registry.hpp>

#include <optional>

namespace halvern::error {

/// One entry of the start-up registry of error describers: the description of one link of a
/// chain when the link is of the error type it knows, else nothing.
struct Describer {
    std::optional<foundation::telemetry::ErrorDescription> (*describe)(const DynError& link);
};

/// The start-up registry of error describers, submitted to with `HALVERN_ERROR_DESCRIBER`.
HALVERN_DECLARE_REGISTRY(Describer, ERROR_DESCRIPTION_REGISTRY)

/// The first description the describers give along the error's chain (a framework error met
/// along it is walked through its own causes), else ("_OTHER", the error's text). Never fails.
foundation::telemetry::ErrorDescription describe(const DynError& error);
/// The same for a framework error; the fallback carries its whole text, context included.
foundation::telemetry::ErrorDescription describe(const Error& error);

}  // namespace halvern::error

/// Registers a describer function at namespace scope.
#define HALVERN_ERROR_DESCRIBER(function) \
    HALVERN_SUBMIT(::halvern::error::ERROR_DESCRIPTION_REGISTRY, ::halvern::error::Describer{&function})
