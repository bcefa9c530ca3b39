#pragma once

#include <halvern/error/dyn_error.hpp>
#include <halvern/registry.hpp>

#include <cstdint>
#include <optional>

namespace halvern::errors {

/// One entry of the start-up registry of error statuses: given one link of an error's chain, the
/// HTTP status of that link's error type, or nothing when it is not of that type.
struct StatusMapper {
    std::optional<std::uint16_t> (*map)(const error::DynError& link);
};

/// The start-up registry of error statuses. Subsystems submit one mapper per error type with
/// `HALVERN_ERROR_STATUS` before `main`; `Error::status` and the error handler read it.
HALVERN_DECLARE_REGISTRY(StatusMapper, ERROR_STATUS_REGISTRY)

namespace detail {
template <class E, std::uint16_t Status>
std::optional<std::uint16_t> status_of_type(const error::DynError& link) {
    if (link.is<E>()) return Status;
    return std::nullopt;
}
}  // namespace detail

}  // namespace halvern::errors

/// Registers `status` as the HTTP status of every error whose chain holds a `Type`. Use at
/// namespace scope in one source file.
#define HALVERN_ERROR_STATUS(Type, status) \
    HALVERN_SUBMIT(::halvern::errors::ERROR_STATUS_REGISTRY,   \
                   ::halvern::errors::StatusMapper{&::halvern::errors::detail::status_of_type<Type, status>})
