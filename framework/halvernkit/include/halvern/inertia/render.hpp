#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/inertia/inertia.hpp>
#include <halvern/inertia/props/props.hpp>
#include <halvern/inertia/response.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

namespace halvern::context {
class Context;
}

// Inertia pages from handlers: `render` finds the request's handle, which the framework's Inertia
// middleware put into the request scope, and gives the page the router answers with.
namespace halvern::inertia {

/// What a page handler returns: the pending page or the error that kept it from being made, and a
/// status that replaces the answer's when present.
struct InertiaResponse {
    std::variant<response::PageResponse, error::Error> result;
    std::optional<std::uint16_t> status;

    /// The error's own answer, or 200 with the page pending; then `status` when present.
    [[nodiscard]] http::response::Response into_response() &&;
};

/// The page of `component` with `props` for the current request. Never fails itself: outside the
/// `web` group the result is the error naming the missing middleware.
[[nodiscard]] InertiaResponse render(std::string component, props::Props props,
                                     std::source_location location = std::source_location::current());

/// The request's Inertia handle from the current request scope, or the error naming `label`.
[[nodiscard]] std::expected<inertia::Inertia, error::Error> current(
    std::string_view label, std::source_location location = std::source_location::current());

/// Stores `handle` in the request scope of `context` (none empties it); nothing without a scope.
void set_current(const context::Context& context, std::optional<inertia::Inertia> handle);

/// The request's handle when the layer gave it one; never rejects the request.
[[nodiscard]] std::optional<inertia::Inertia> optional_inertia(const http::request::Request& request);

}  // namespace halvern::inertia

namespace halvern::http::inertia {

/// Sets the page's history encryption to `flag`; an error result is returned unchanged.
[[nodiscard]] halvern::inertia::InertiaResponse set_history_flag(halvern::inertia::InertiaResponse response, bool flag);

}  // namespace halvern::http::inertia
